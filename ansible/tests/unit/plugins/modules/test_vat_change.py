# -*- coding: utf-8 -*-
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json
import os

import pytest

from ansible_collections.plimsoll.chain.plugins.module_utils import plimsoll
from ansible_collections.plimsoll.chain.plugins.modules import vat_change

SELECTION = {'nodes': [{'name': 'NEWSPAPERS'}]}


def shop(database, outcome, **fields):
    entry = dict(database=database, outcome=outcome, departments=1, sub_departments=0, l3_departments=0,
                 products=2, backup='', audit='', seconds=0.1, message='', started='', ended='', tries=1,
                 target_vat_id=5, selection_sha256='ab')
    entry.update(fields)
    return entry


def report(*shops, **answer):
    answer.setdefault('rc', 0 if all(s['outcome'] in plimsoll.SUCCEEDED for s in shops) else 1)
    files = dict(answer.get('files', {}))
    files['--report-json'] = {'selection_sha256': 'ab', 'shops': list(shops)}
    answer['files'] = files
    return answer


def test_the_password_reaches_the_program_in_its_environment_alone(programs, run_module):
    programs.answer('plimsoll-apply', report(shop('/srv/a.fdb', 'done')))
    secret = 'never-on-a-command-line'
    result = run_module(vat_change, dict(selection_content=SELECTION, login_user='SYSDBA', login_password=secret))
    call = programs.calls('plimsoll-apply')[0]
    assert secret not in json.dumps(call['argv'])
    assert call['env']['ISC_PASSWORD'] == secret
    assert call['env']['ISC_USER'] == 'SYSDBA'
    assert secret not in json.dumps(result)


@pytest.mark.parametrize('check_mode, shops, changed', [
    (False, [shop('/a.fdb', 'done')], True),
    (False, [shop('/a.fdb', 'up-to-date')], False),
    (False, [shop('/a.fdb', 'up-to-date'), shop('/b.fdb', 'done')], True),
    (True, [shop('/a.fdb', 'dry-run', would_change=0)], False),
    (True, [shop('/a.fdb', 'dry-run', would_change=0), shop('/b.fdb', 'dry-run', would_change=3)], True),
])
def test_changed_exactly_when_a_row_was_written_or_would_be(programs, run_module, check_mode, shops, changed):
    programs.answer('plimsoll-apply', report(*shops))
    result = run_module(vat_change, dict(selection_content=SELECTION, databases=[s['database'] for s in shops]),
                        check_mode=check_mode)
    assert not result.get('failed')
    assert result['changed'] is changed
    assert [s['outcome'] for s in result['shops']] == [s['outcome'] for s in shops]
    argv = programs.calls('plimsoll-apply')[0]['argv']
    assert ('--dry-run' in argv) is check_mode
    # The databases after "--", so that none is taken for an option.
    assert argv[argv.index('--') + 1:] == [s['database'] for s in shops]


@pytest.mark.parametrize('outcome', ['refused', 'backup-failed', 'not-made', 'unreachable', 'no-database',
                                     'stopped', 'cancelled'])
def test_a_shop_that_did_not_end_well_fails_with_its_outcome_and_message(programs, run_module, outcome):
    programs.answer('plimsoll-apply', report(shop('/a.fdb', 'done'), shop('/b.fdb', outcome, message='the reason')))
    result = run_module(vat_change, dict(selection_content=SELECTION, databases=['/a.fdb', '/b.fdb']))
    assert result['failed']
    assert result['changed']   # /a.fdb was written
    assert result['msg'] == '/b.fdb: %s: the reason' % outcome


def test_a_refused_command_line_fails_with_the_programs_message(programs, run_module):
    programs.answer('plimsoll-apply', dict(rc=2, stderr='plimsoll-apply: Plimsoll cannot open the shop\'s database\n'))
    result = run_module(vat_change, dict(selection_content=SELECTION))
    assert result['failed']
    assert 'Plimsoll cannot open the shop\'s database' in result['msg']


def test_the_configured_database_unless_databases_are_named(programs, run_module):
    programs.answer('plimsoll-apply', report(shop('/srv/a.fdb', 'up-to-date')))
    run_module(vat_change, dict(selection_content=SELECTION))
    argv = programs.calls('plimsoll-apply')[0]['argv']
    assert '--configured-database' in argv
    assert '--' not in argv


def test_a_selection_given_as_a_mapping_is_a_private_file_removed_afterwards(programs, run_module):
    programs.answer('plimsoll-apply', report(shop('/a.fdb', 'up-to-date')))
    result = run_module(vat_change, dict(selection_content=SELECTION, databases=['/a.fdb']))
    call = programs.calls('plimsoll-apply')[0]
    path = call['argv'][call['argv'].index('--selection') + 1]
    handed = call['files'][path]
    assert handed['mode'] == 0o600
    assert handed['folder_mode'] == 0o700
    assert handed['text'].encode('utf-8') == plimsoll.selection_bytes(SELECTION)
    assert not os.path.exists(os.path.dirname(path))
    assert result['selection_sha256'] == 'ab'


def test_a_selection_file_of_the_host_is_read_where_it_is(programs, run_module, tmp_path):
    selection = tmp_path / 'chain.json'
    selection.write_text('{"nodes": [{"name": "DAIRY"}]}\n')
    programs.answer('plimsoll-apply', report(shop('/a.fdb', 'up-to-date')))
    run_module(vat_change, dict(selection=str(selection), databases=['/a.fdb']))
    argv = programs.calls('plimsoll-apply')[0]['argv']
    assert argv[argv.index('--selection') + 1] == str(selection)


def rows(database, count):
    return {'database': database, 'shop': 'Corner Shop', 'target_vat_id': 5, 'written': False,
            'rows': [{'table': 'TBL_PRODUCTS', 'key': 100 + i, 'description': 'Paper %d' % i, 'sku': 100 + i,
                      'path': 'NEWSPAPERS', 'vat_before': 3, 'purch_vat_before': None, 'vat_after': 5,
                      'purch_vat_after': None, 'vat_before_description': 'Reduced 9%',
                      'vat_after_description': 'Zero 0%', 'changes': i != 0} for i in range(count)]}


def test_the_diff_lists_the_rows_that_change_before_and_after_capped(programs, run_module):
    answer = report(shop('/a.fdb', 'dry-run', would_change=4, rows_file='@rows@/Corner_Shop.json'))
    answer['files']['--rows-json'] = {'Corner_Shop.json': rows('/a.fdb', 5)}
    programs.answer('plimsoll-apply', answer)
    result = run_module(vat_change, dict(selection_content=SELECTION, databases=['/a.fdb'], diff_rows=2),
                        check_mode=True, diff=True)
    diff = result['diff'][0]
    assert diff['before'].splitlines() == [
        'products 101 "Paper 1" SKU 101 (NEWSPAPERS): VAT 3 Reduced 9%',
        'products 102 "Paper 2" SKU 102 (NEWSPAPERS): VAT 3 Reduced 9%',
        '... and 2 more rows']
    assert diff['after'].splitlines()[0] == 'products 101 "Paper 1" SKU 101 (NEWSPAPERS): VAT 5 Zero 0%'
    assert diff['before_header'] == '/a.fdb [Corner Shop] (before)'
    # The rows file went with the module's private folder.
    assert 'rows_file' not in result['shops'][0]
    # Without diff mode no rows are asked for.
    programs.answer('plimsoll-apply', report(shop('/a.fdb', 'dry-run', would_change=4)))
    assert 'diff' not in run_module(vat_change, dict(selection_content=SELECTION, databases=['/a.fdb']),
                                    check_mode=True)
    assert '--rows-json' not in programs.calls('plimsoll-apply')[-1]['argv']


def test_a_node_shows_its_purchase_code_too():
    line = plimsoll.row_line({'table': 'TBL_SUB_DEPARTMENTS', 'key': 21, 'description': 'DAILIES', 'sku': None,
                              'path': 'NEWSPAPERS \u203a DAILIES', 'vat_before': None, 'purch_vat_before': 3,
                              'vat_after': 5, 'purch_vat_after': 5, 'vat_before_description': '',
                              'vat_after_description': 'Zero 0%', 'changes': True}, after=False)
    assert line == 'sub_departments 21 "DAILIES" (NEWSPAPERS \u203a DAILIES): VAT null, purchase VAT 3'


def test_the_same_mapping_gives_the_same_bytes_whatever_its_order():
    assert plimsoll.selection_bytes({'b': 1, 'a': [{'y': 2, 'x': 1}]}) == \
        plimsoll.selection_bytes({'a': [{'x': 1, 'y': 2}], 'b': 1})
