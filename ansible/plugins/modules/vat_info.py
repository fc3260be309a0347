# -*- coding: utf-8 -*-
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r'''
---
module: vat_info
short_description: What Plimsoll knows about a host's shop databases, changing nothing
description:
  - Changes nothing, in check mode or not.
  - For a selection or recipe, each database's dry run (C(plimsoll-apply --dry-run)) tells
    whether it is up to date or how many rows would change, the target code, and the state of the
    trigger C(TAU_DEPT) (active, and whether a run cut short left a note that it is off).
  - The audit files of earlier runs in the log folder of the user the module runs as
    (C(plimsoll-undo --list --json)), of the databases asked about.
  - The roll-outs scheduled on the host (C(plimsoll-schedule --list --json)), when the program is
    there.
version_added: 2023.1.0
author:
  - Plimsoll developers (@plimsoll-developers)
options:
  selection:
    description: The path of a selection or recipe file on the managed host.
    type: path
  selection_content:
    description: The selection or recipe itself, as a mapping.
    type: dict
  databases:
    description:
      - The databases to look at. When not given, the database the host's Plimsoll settings name.
    type: list
    elements: str
  login_user:
    description: The Firebird user, when not the product's (C(ISC_USER)).
    type: str
  login_password:
    description: The Firebird password (C(ISC_PASSWORD)); never logged nor returned.
    type: str
attributes:
  check_mode:
    support: full
    description: It changes nothing either way.
  diff_mode:
    support: none
    description: Not supported.
requirements:
  - plimsoll (the package) on the managed host
'''

EXAMPLES = r'''
- name: Is every shop up to date with the chain's selection?
  plimsoll.chain.vat_info:
    selection: /srv/plimsoll/chain.json
  register: plimsoll_info

- name: List the shops that are not
  ansible.builtin.debug:
    msg: "{{ plimsoll_info.databases | rejectattr('up_to_date') | map(attribute='database') | list }}"
'''

RETURN = r'''
databases:
  description: With a selection, one entry a database.
  returned: when a selection is given
  type: list
  elements: dict
  contains:
    database:
      description: The connection string.
      type: str
    outcome:
      description: >-
        The dry run's outcome (dry-run when a row would change, up-to-date when none would;
        refused, unreachable, no-database ... when it could not look).
      type: str
    up_to_date:
      description: Every row the selection ticks holds its target already.
      type: bool
    would_change:
      description: The rows that would change.
      type: int
    target_vat_id:
      description: The code the rows would be given.
      type: int
    trigger_active:
      description: Whether TAU_DEPT is active.
      type: bool
    trigger_noted_off:
      description: Whether a run cut short left a note that TAU_DEPT is off.
      type: bool
    message:
      description: What the program says about the database.
      type: str
audit_files:
  description:
    - The audit files of earlier runs (file, database, run_time, ending, rows, target_vat_id,
      undo_of), oldest first.
  returned: always
  type: list
  elements: dict
rollouts:
  description: The roll-outs scheduled on the host, as C(plimsoll-schedule --list --json) lists them.
  returned: always
  type: list
  elements: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.plimsoll.chain.plugins.module_utils.plimsoll import (
    ACCOUNT_OPTIONS, SELECTION_OPTIONS, PrivateFolder, account_environment, parse_json_output, program,
    read_json_file, run, selection_path)


def look(module, folder, selection):
    report = folder.file('report.json')
    args = [program(module, 'plimsoll-apply'), '--selection', selection, '--dry-run', '--quiet',
            '--report-json', report]
    if module.params.get('databases'):
        args += ['--'] + module.params['databases']
    else:
        args.append('--configured-database')
    rc, out, err = run(module, args, account_environment(module))
    if rc not in (0, 1):
        module.fail_json(msg='plimsoll-apply refused the dry run (exit code %d): %s' % (rc, err.strip()), rc=rc)
    found = []
    for shop in read_json_file(module, report, 'the report of plimsoll-apply').get('shops', []):
        entry = dict(database=shop.get('database'), outcome=shop.get('outcome'), message=shop.get('message'),
                     target_vat_id=shop.get('target_vat_id'), would_change=shop.get('would_change'),
                     trigger_active=shop.get('trigger_active'), trigger_noted_off=shop.get('trigger_noted_off'))
        entry['up_to_date'] = shop.get('outcome') in ('dry-run', 'up-to-date') and shop.get('would_change') == 0
        found.append(entry)
    return found


def main():
    options = dict(databases=dict(type='list', elements='str'))
    options.update(SELECTION_OPTIONS)
    options.update(ACCOUNT_OPTIONS)
    module = AnsibleModule(argument_spec=options, mutually_exclusive=[('selection', 'selection_content')],
                           supports_check_mode=True)
    result = dict(changed=False)
    names = module.params.get('databases') or []
    with PrivateFolder() as folder:
        if module.params.get('selection') or module.params.get('selection_content') is not None:
            result['databases'] = look(module, folder, selection_path(module, folder))
            names = [d['database'] for d in result['databases']]

    rc, out, err = run(module, [program(module, 'plimsoll-undo'), '--list', '--json'])
    listed = parse_json_output(module, out, 'plimsoll-undo --list', rc, err).get('audit_files', [])
    wanted = set(name.lower() for name in names)
    result['audit_files'] = [f for f in listed if not wanted or (f.get('database') or '').lower() in wanted]

    result['rollouts'] = []
    schedule = program(module, 'plimsoll-schedule', required=False)
    if schedule:
        rc, out, err = run(module, [schedule, '--list', '--json'])
        if out.strip():
            result['rollouts'] = parse_json_output(module, out, 'plimsoll-schedule --list', rc, err).get('rollouts', [])
    module.exit_json(**result)


if __name__ == '__main__':
    main()
