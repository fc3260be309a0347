# -*- coding: utf-8 -*-
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json

from ansible_collections.plimsoll.chain.plugins.modules import vat_info


def test_the_dry_run_the_audit_files_of_the_database_and_the_rollouts(programs, run_module):
    shops = [dict(database='/srv/a.fdb', outcome='up-to-date', message='', target_vat_id=5, would_change=0,
                  trigger_active=True, trigger_noted_off=False),
             dict(database='/srv/b.fdb', outcome='dry-run', message='', target_vat_id=5, would_change=7,
                  trigger_active=False, trigger_noted_off=True)]
    programs.answer('plimsoll-apply', dict(files={'--report-json': {'selection_sha256': 'ab', 'shops': shops}}))
    audits = [dict(file='/logs/VatChange-1.csv', database='/srv/a.fdb'),
              dict(file='/logs/VatChange-2.csv', database='/srv/other.fdb')]
    programs.answer('plimsoll-undo', dict(stdout=json.dumps({'folder': '/logs/', 'audit_files': audits})))
    programs.answer('plimsoll-schedule', dict(stdout=json.dumps({'rollouts': [{'name': 'newyear'}]})))
    result = run_module(vat_info, dict(selection_content={'nodes': [{'name': 'NEWSPAPERS'}]},
                                       databases=['/srv/a.fdb', '/srv/b.fdb']))
    assert result['changed'] is False
    assert [(d['database'], d['up_to_date'], d['would_change'], d['trigger_active']) for d in result['databases']] == [
        ('/srv/a.fdb', True, 0, True), ('/srv/b.fdb', False, 7, False)]
    assert [f['file'] for f in result['audit_files']] == ['/logs/VatChange-1.csv']
    assert result['rollouts'] == [{'name': 'newyear'}]
    assert '--dry-run' in programs.calls('plimsoll-apply')[0]['argv']
    assert programs.calls('plimsoll-undo')[0]['argv'] == ['--list', '--json']


def test_without_a_selection_it_lists_only(programs, run_module):
    programs.answer('plimsoll-undo', dict(stdout=json.dumps({'folder': '/logs/', 'audit_files': [
        dict(file='/logs/VatChange-1.csv', database='/srv/a.fdb')]})))
    programs.answer('plimsoll-schedule', dict(stdout=json.dumps({'rollouts': []})))
    result = run_module(vat_info, {})
    assert 'databases' not in result
    assert len(result['audit_files']) == 1
    assert programs.calls('plimsoll-apply') == []
