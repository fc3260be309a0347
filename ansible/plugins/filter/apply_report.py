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
  - Plimsoll developers (@plimsoll-developers)
description:
  - Makes, from the results a play registered on each host, one document in the schema of
    C(plimsoll-apply --report-json) - C(selection_sha256) and C(shops), each shop with the
    fields of plimsoll-apply's report - each shop also with its C(host) and, as C(group), the
    wave it ran in.
  - A host whose task ran keeps the outcomes plimsoll-apply gave its shops (done, up-to-date,
    skipped, dry-run, refused, backup-failed, not-made, unreachable, no-database, stopped,
    cancelled).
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
  waves:
    description:
      - The play's C(serial) (a number, a percentage or a list of them); each shop's C(group) is
        then C(wave N), N the batch it ran in, counted as Ansible cuts the hosts into batches.
    type: raw
  result:
    description: The name of the registered result of M(plimsoll.chain.vat_change).
    type: str
    default: plimsoll_change
  selection_sha256:
    description:
      - The SHA-256 of the selection file on the controller, named as the report's and every
        shop's C(selection_sha256) instead of the one of the bytes the modules wrote of its
        mapping, so that C(plimsoll-apply --resume REPORT --selection FILE) takes the report with
        the file the roll-out was made from.
    type: str
'''

EXAMPLES = r'''
- name: The report of the roll-out, on the controller
  ansible.builtin.copy:
    content: "{{ hostvars | plimsoll.chain.apply_report(ansible_play_hosts_all, [1, '25%', '100%']) | to_nice_json }}"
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


def batch_sizes(serial, count):
    """The sizes of the batches Ansible cuts count hosts into for a play's serial, as its playbook
    executor cuts them: each value a number or a percentage of all hosts (at least 1), the last
    one repeated; a number of 0 or less takes the hosts left."""
    values = serial if isinstance(serial, (list, tuple)) else [serial]
    if not values:
        return [count]
    sizes = []
    left = count
    index = 0
    while left > 0:
        value = values[min(index, len(values) - 1)]
        text = str(value).strip()
        if text.endswith('%'):
            size = int(int(text[:-1]) / 100.0 * count) or 1
        else:
            size = int(text)
        if size <= 0 or size > left:
            size = left
        sizes.append(size)
        left -= size
        index += 1
    return sizes


def waves_of(hosts, serial):
    """{host: "wave N"} for hosts cut into batches by serial."""
    waves = {}
    position = 0
    for number, size in enumerate(batch_sizes(serial, len(hosts)), start=1):
        for host in hosts[position:position + size]:
            waves[host] = 'wave %d' % number
        position += size
    return waves


def apply_report(hostvars, hosts, waves=None, result='plimsoll_change', selection_sha256=None):
    if not isinstance(hosts, (list, tuple)):
        raise AnsibleFilterError('apply_report needs the list of hosts, not %r' % (hosts,))
    wave_of = waves_of(list(hosts), waves) if waves is not None else {}
    shops = []
    sha256 = ''
    for host in hosts:
        variables = hostvars[host] if host in hostvars else {}
        registered = variables.get(result)
        wave = wave_of.get(host)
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
                entry['group'] = wave
            shops.append(entry)
    sha256 = selection_sha256 or sha256
    for entry in shops:
        entry['selection_sha256'] = selection_sha256 or entry.get('selection_sha256') or sha256
    return dict(selection_sha256=sha256, shops=shops)


class FilterModule(object):
    def filters(self):
        return dict(apply_report=apply_report)
