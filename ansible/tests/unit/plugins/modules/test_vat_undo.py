# -*- coding: utf-8 -*-
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json

import pytest

from ansible_collections.plimsoll.chain.plugins.modules import vat_undo


def undone(outcome, exit_code, restored=0, left_alone=0, already=False, message=''):
    return dict(audit_file='/logs/VatChange-1.csv', database='/srv/a.fdb', dry_run=outcome == 'dry-run',
                outcome=outcome, exit_code=exit_code, restored=restored,
                left_alone=[dict(table='TBL_PRODUCTS', key=k, vat_now=3, purch_vat_now=None, deleted=False)
                            for k in range(left_alone)],
                already_undone=already, backup='', audit='', message=message)


@pytest.mark.parametrize('entry, rc, check_mode, changed, fails', [
    (undone('restored', 0, restored=44), 0, False, True, None),
    (undone('nothing-changed', 2, left_alone=44, already=True), 2, False, False, None),
    (undone('nothing-changed', 2, left_alone=44), 2, False, False, 'changed since the run'),
    (undone('some-left-alone', 1, restored=40, left_alone=4), 1, False, True, '40 rows restored, 4 left alone'),
    (undone('refused', 2, message='the database could not be read'), 2, False, False, 'could not be read'),
    (undone('dry-run', 0, restored=44), 0, True, True, None),
    (undone('dry-run', 2, left_alone=44, already=True), 2, True, False, None),
])
def test_what_the_undo_did_decides_changed_and_failed(programs, run_module, entry, rc, check_mode, changed, fails):
    programs.answer('plimsoll-undo', dict(rc=rc, stdout=json.dumps({'undo': [entry]})))
    result = run_module(vat_undo, dict(audit_files=['/logs/VatChange-1.csv']), check_mode=check_mode)
    assert result['changed'] is changed
    assert bool(result.get('failed')) is bool(fails)
    if fails:
        assert fails in result['msg']
    assert result['exit_code'] == rc
    argv = programs.calls('plimsoll-undo')[0]['argv']
    assert argv[:1] == ['--json']
    assert ('--dry-run' in argv) is check_mode
    assert argv[-2:] == ['--', '/logs/VatChange-1.csv']


def test_no_audit_file_is_nothing_to_do(programs, run_module):
    result = run_module(vat_undo, dict(audit_files=[]))
    assert result['changed'] is False
    assert programs.calls('plimsoll-undo') == []


def test_a_program_that_says_no_json_fails_with_what_it_said(programs, run_module):
    programs.answer('plimsoll-undo', dict(rc=2, stderr="plimsoll-undo: --database goes with one audit file\n"))
    result = run_module(vat_undo, dict(audit_files=['/a.csv']))
    assert result['failed']
    assert '--database goes with one audit file' in result['msg']


def test_database_goes_with_one_audit_file(programs, run_module):
    result = run_module(vat_undo, dict(audit_files=['/a.csv', '/b.csv'], database='/srv/copy.fdb'))
    assert result['failed']
    assert programs.calls('plimsoll-undo') == []
