# -*- coding: utf-8 -*-
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import hashlib
import json
import time

import pytest

from ansible_collections.plimsoll.chain.plugins.module_utils import plimsoll
from ansible_collections.plimsoll.chain.plugins.modules import vat_schedule

SELECTION = {'nodes': [{'name': 'NEWSPAPERS'}]}
SHA256 = hashlib.sha256(plimsoll.selection_bytes(SELECTION)).hexdigest()


def local_iso(text):
    """A local time as plimsoll-schedule lists it: ISO 8601 with the offset of that moment."""
    moment = time.mktime(time.strptime(text, '%Y-%m-%d %H:%M'))
    offset = time.localtime(moment).tm_gmtoff
    return time.strftime('%Y-%m-%dT%H:%M:%S', time.localtime(moment)) + '%+03d:%02d' % (
        offset // 3600, abs(offset) % 3600 // 60)


def listed(**fields):
    rollout = dict(name='newyear', at=local_iso('2099-01-01 00:00'), not_after=None, selection='/etc/x.json',
                   selection_sha256=SHA256, shops=['/srv/a.fdb'], jobs=1, retry=3, reports='/var/lib/x',
                   timer_enabled=True, last_run=None)
    rollout.update(fields)
    return dict(stdout=json.dumps({'rollouts': [rollout]}))


NOTHING = dict(stdout=json.dumps({'rollouts': []}))
ARGS = dict(name='newyear', at='2099-01-01 00:00', selection_content=SELECTION, databases=['/srv/a.fdb'])


@pytest.mark.parametrize('already, changed', [
    (NOTHING, True),
    (listed(), False),
    (listed(at=local_iso('2099-01-01 01:00')), True),
    (listed(selection_sha256='00'), True),
    (listed(shops=['/srv/b.fdb']), True),
    (listed(retry=1), True),
    (listed(not_after=local_iso('2099-01-01 06:00')), True),
])
def test_scheduled_with_the_same_values_is_ok_and_any_difference_changes_it(programs, run_module, already, changed):
    programs.answer('plimsoll-schedule', already, dict(stdout='scheduled newyear'), listed())
    result = run_module(vat_schedule, ARGS)
    assert not result.get('failed'), result.get('msg')
    assert result['changed'] is changed
    argvs = [c['argv'] for c in programs.calls('plimsoll-schedule')]
    assert argvs[0] == ['--list', '--json']
    if not changed:
        assert len(argvs) == 1
        return
    cancelled = already is not NOTHING
    assert (['--cancel', 'newyear'] in argvs) is cancelled
    scheduling = argvs[2 if cancelled else 1]
    assert scheduling[:3] == ['newyear', '--at', '2099-01-01 00:00']
    shops_file = scheduling[scheduling.index('--shops') + 1]
    handed = programs.calls('plimsoll-schedule')[2 if cancelled else 1]['files'][shops_file]
    assert handed['text'] == '/srv/a.fdb\n' and handed['mode'] == 0o600


def test_check_mode_schedules_nothing(programs, run_module):
    programs.answer('plimsoll-schedule', NOTHING)
    result = run_module(vat_schedule, ARGS, check_mode=True)
    assert result['changed'] is True
    assert [c['argv'] for c in programs.calls('plimsoll-schedule')] == [['--list', '--json']]


@pytest.mark.parametrize('already, changed', [(listed(), True), (NOTHING, False)])
def test_absent_cancels_what_is_there(programs, run_module, already, changed):
    programs.answer('plimsoll-schedule', already, dict(stdout='cancelled newyear'))
    result = run_module(vat_schedule, dict(name='newyear', state='absent'))
    assert result['changed'] is changed
    assert (['--cancel', 'newyear'] in [c['argv'] for c in programs.calls('plimsoll-schedule')]) is changed


def test_a_refusal_of_the_program_fails_with_its_message(programs, run_module):
    refusal = 'plimsoll-schedule: newyear is not scheduled: the check of plimsoll-apply ended with exit code 2'
    programs.answer('plimsoll-schedule', NOTHING, dict(rc=2, stderr=refusal))
    result = run_module(vat_schedule, ARGS)
    assert result['failed']
    assert 'the check of plimsoll-apply ended with exit code 2' in result['msg']


@pytest.mark.parametrize('a, b, same', [
    ('2099-01-01 00:00', local_iso('2099-01-01 00:00'), True),
    ('2099-01-01T00:00+00:00', '2099-01-01T00:00:00Z', True),
    ('2099-01-01T01:00+01:00', '2099-01-01T00:00:00+00:00', True),
    ('2099-01-01 00:00', local_iso('2099-01-01 00:01'), False),
    (None, None, True),
])
def test_moments_compare_as_instants(a, b, same):
    assert (vat_schedule.instant(a) == vat_schedule.instant(b)) is same
