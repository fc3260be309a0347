# -*- coding: utf-8 -*-
# The shops of a roll-out gathered into one report in the schema of plimsoll-apply --report-json,
# so that whatever reads one reads both (plimsoll-apply --resume, plimsoll-report).
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r'''
name: apply_report
short_description: Gather every shop's vat_change result into one plimsoll-apply report
version_added: 2023.1.0
author:
  - Plimsoll maintainers
description:
  - Makes, from the results a play registered on each host, one document in the schema of
    C(plimsoll-apply --report-json) - C(selection_sha256) and C(shops), each shop with the
    fields of plimsoll-apply's report - each shop also with its C(host) and, as C(group), the
    wave it ran in.
  - A host whose task could not run ends C(unreachable) (its connection failed) or C(not-made)
    (the module failed without a report); a host without a result ends C(cancelled) (not started
    - the roll-out stopped before its wave).
options:
  _input:
    description: hostvars.
    type: dict
    required: true
  hosts:
    description: The hosts of the roll-out, in order.
    type: list
    elements: str
    required: true
  result:
    description: The name of the registered result of M(plimsoll.chain.vat_change).
    type: str
    default: plimsoll_change
  group:
    description: The name of the host variable that names its wave.
    type: str
    default: plimsoll_wave
'''

EXAMPLES = r'''
- name: The report of the roll-out, on the controller
  ansible.builtin.copy:
    content: "{{ hostvars | plimsoll.chain.apply_report(groups['shops']) | to_nice_json }}"
    dest: night.json
    mode: '0600'
  delegate_to: localhost
  run_once: true
'''

RETURN = r'''
_value:
  description: The report (selection_sha256, shops).
  type: dict
'''

from ansible.errors import AnsibleFilterError

# The fields of one shop in plimsoll-apply's report, with what a shop without one gets.
SHOP_FIELDS = dict(database='', outcome='', departments=0, sub_departments=0, l3_departments=0, products=0,
                   backup='', audit='', seconds=0.0, message='', started='', ended='', tries=0,
                   target_vat_id=None, selection_sha256='')


def shop_without_report(host, outcome, message):
    shop = dict(SHOP_FIELDS)
    shop.update(database=host, outcome=outcome, message=message)
    return shop


def apply_report(hostvars, hosts, result='plimsoll_change', group='plimsoll_wave'):
    if not isinstance(hosts, (list, tuple)):
        raise AnsibleFilterError('apply_report needs the list of hosts, not %r' % (hosts,))
    shops = []
    sha256 = ''
    for host in hosts:
        variables = hostvars[host] if host in hostvars else {}
        registered = variables.get(result)
        wave = variables.get(group)
        found = []
        if not isinstance(registered, dict):
            found.append(shop_without_report(host, 'cancelled', 'not started: the roll-out stopped before its wave'))
        elif registered.get('unreachable'):
            found.append(shop_without_report(host, 'unreachable', registered.get('msg', '')))
        elif registered.get('skipped'):
            found.append(shop_without_report(host, 'cancelled', 'not started: ' + registered.get('skip_reason', '')))
        elif not registered.get('shops'):
            found.append(shop_without_report(host, 'not-made', registered.get('msg', 'no report')))
        else:
            for shop in registered['shops']:
                entry = dict(SHOP_FIELDS)
                entry.update(shop)
                found.append(entry)
            sha256 = sha256 or registered.get('selection_sha256', '')
        for entry in found:
            entry['host'] = host
            if wave is not None:
                entry['group'] = str(wave)
            shops.append(entry)
    for entry in shops:
        entry['selection_sha256'] = entry.get('selection_sha256') or sha256
    return dict(selection_sha256=sha256, shops=shops)


class FilterModule(object):
    def filters(self):
        return dict(apply_report=apply_report)
