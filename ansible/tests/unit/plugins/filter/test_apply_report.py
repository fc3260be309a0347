# -*- coding: utf-8 -*-
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import pytest

from ansible.executor.playbook_executor import PlaybookExecutor
from ansible.playbook.play import Play
from ansible_collections.plimsoll.chain.plugins.filter.apply_report import apply_report, batch_sizes


class Inventory(object):
    def __init__(self, hosts):
        self.hosts = hosts

    def get_hosts(self, pattern, order=None):
        return list(self.hosts)


@pytest.mark.parametrize('serial, count', [
    ([1, '5%', '25%', '100%'], 21),
    ([1, '5%', '25%', '100%'], 200),
    ([1, '5%', '25%', '100%'], 3),
    ([1, 2, 3], 6),
    ([2], 7),
    (['30%'], 10),
    ([0], 5),
    ([], 4),
])
def test_the_waves_are_the_batches_ansible_cuts(serial, count):
    """batch_sizes against the playbook executor's own cut of the hosts."""
    hosts = ['h%03d' % i for i in range(count)]
    executor = PlaybookExecutor.__new__(PlaybookExecutor)
    executor._inventory = Inventory(hosts)
    play = Play.load(dict(hosts='all', serial=serial, tasks=[]))
    assert batch_sizes(serial, count) == [len(b) for b in executor._get_serialized_batches(play)]


def shop(database, outcome):
    return dict(database=database, outcome=outcome, departments=1, sub_departments=0, l3_departments=0, products=4,
                backup='/b.fbk', audit='/a.csv', seconds=0.2, message='', started='s', ended='e', tries=1,
                target_vat_id=5, selection_sha256='ab', times_ms={'connect': 1})


def test_every_host_is_one_shop_of_the_report_with_its_wave():
    hostvars = {
        'one': {'plimsoll_change': {'changed': True, 'shops': [shop('/one.fdb', 'done')], 'selection_sha256': 'ab'}},
        'two': {'plimsoll_change': {'unreachable': True, 'msg': 'ssh: connect to host two port 22: refused'}},
        'three': {'plimsoll_change': {'failed': True, 'msg': 'plimsoll-apply was not found'}},
        'four': {},
    }
    report = apply_report(hostvars, ['one', 'two', 'three', 'four'], [1, 2])
    assert report['selection_sha256'] == 'ab'
    assert [(s['host'], s['database'], s['outcome'], s['group']) for s in report['shops']] == [
        ('one', '/one.fdb', 'done', 'wave 1'),
        ('two', 'two', 'unreachable', 'wave 2'),
        ('three', 'three', 'not-made', 'wave 2'),
        ('four', 'four', 'cancelled', 'wave 3'),
    ]
    # Every shop has every field of plimsoll-apply's report.
    fields = set(shop('/x', 'done'))
    fields.discard('times_ms')
    assert all(fields <= set(s) for s in report['shops'])
    assert report['shops'][0]['times_ms'] == {'connect': 1}
    assert report['shops'][1]['message'] == 'ssh: connect to host two port 22: refused'
    assert all(s['selection_sha256'] == 'ab' for s in report['shops'])


def test_without_waves_no_group():
    report = apply_report({'one': {'plimsoll_change': {'shops': [shop('/one.fdb', 'done')]}}}, ['one'])
    assert 'group' not in report['shops'][0]


def test_the_selection_named_by_the_controllers_file():
    hostvars = {'one': {'plimsoll_change': {'shops': [shop('/one.fdb', 'done')], 'selection_sha256': 'ab'}},
                'two': {}}
    report = apply_report(hostvars, ['one', 'two'], selection_sha256='cd')
    assert report['selection_sha256'] == 'cd'
    assert [s['selection_sha256'] for s in report['shops']] == ['cd', 'cd']
