# -*- coding: utf-8 -*-
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r'''
---
module: vat_schedule
short_description: Schedule a Plimsoll VAT change for its moment on a host
description:
  - Sets up, or takes away, a roll-out that the host's system timer runs at its moment, through
    C(plimsoll-schedule) (plimsoll-schedule(8)); what is scheduled is read from
    C(plimsoll-schedule --list --json).
  - With I(state=present), a roll-out of the same name with the same moment, end, selection
    (by its SHA-256), databases, jobs and retries is left as it is (ok); one that differs is
    cancelled and scheduled again (changed). Scheduling checks every shop for that moment first,
    as C(plimsoll-apply --at --dry-run) does, and refuses when one cannot run then.
  - With I(state=absent), a roll-out of that name is cancelled (its reports stay).
  - In check mode nothing is scheduled or cancelled; C(changed) tells whether it would be.
  - A I(selection_content) is written into a folder only this user may enter, as a file of mode
    0600; C(plimsoll-schedule) keeps its own copy (readable by root alone).
version_added: 2023.1.0
author:
  - Plimsoll developers (@plimsoll-developers)
options:
  name:
    description: The roll-out's name (letters, digits, C(-) and C(_), up to 64).
    type: str
    required: true
  state:
    description: Whether the roll-out is to be scheduled.
    type: str
    choices: [present, absent]
    default: present
  at:
    description:
      - When it runs, local time of the host (C(2023-01-01 00:00)) or ISO 8601 with an offset.
      - Required with I(state=present).
    type: str
  not_after:
    description: No shop starts later than this.
    type: str
  selection:
    description: The path of a selection or recipe file on the managed host.
    type: path
  selection_content:
    description: The selection or recipe itself, as a mapping.
    type: dict
  databases:
    description:
      - The databases of the roll-out. When not given, the database the host's Plimsoll settings
        name now (it is kept in the roll-out as its one shop).
    type: list
    elements: str
  jobs:
    description: Shops run at a time.
    type: int
    default: 1
  retry:
    description: How often an unreachable shop is tried again.
    type: int
    default: 3
  login_user:
    description: The Firebird user, when not the product's (kept by C(plimsoll-schedule) for the run).
    type: str
  login_password:
    description:
      - The Firebird password, when not the product's. Passed in C(ISC_PASSWORD), never on a
        command line; never logged nor returned.
    type: str
notes:
  - C(plimsoll-schedule) is a system program (root, systemd).
attributes:
  check_mode:
    support: full
    description: Tells whether it would schedule or cancel.
  diff_mode:
    support: none
    description: Not supported.
requirements:
  - plimsoll (the package) on the managed host
'''

EXAMPLES = r'''
- name: The New Year change at every shop, at midnight
  plimsoll.chain.vat_schedule:
    name: newyear
    at: "2023-01-01 00:00"
    not_after: "2023-01-01 06:00"
    selection_content:
      nodes:
        - name: NEWSPAPERS

- name: Changed our minds
  plimsoll.chain.vat_schedule:
    name: newyear
    state: absent
'''

RETURN = r'''
rollout:
  description:
    - The roll-out as C(plimsoll-schedule --list --json) lists it (name, at, not_after, selection,
      selection_sha256, shops, jobs, retry, reports, timer_enabled, last_run); none when absent.
  returned: always
  type: dict
'''

import datetime
import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.plimsoll.chain.plugins.module_utils.plimsoll import (
    ACCOUNT_OPTIONS, SELECTION_OPTIONS, PrivateFolder, account_environment, parse_json_output, program,
    read_json_file, run, selection_path, sha256_of)


def instant(text):
    """The moment a time names, in seconds since the epoch (a time without offset is local)."""
    if text is None:
        return None
    value = text.strip().replace('Z', '+00:00')
    try:
        moment = datetime.datetime.fromisoformat(value)
    except ValueError:
        return text
    if moment.tzinfo is None:
        return time.mktime(moment.timetuple())
    return moment.timestamp()


def scheduled(module):
    rc, out, err = run(module, [program(module, 'plimsoll-schedule'), '--list', '--json'])
    document = parse_json_output(module, out, 'plimsoll-schedule --list', rc, err)
    for rollout in document.get('rollouts', []):
        if rollout.get('name') == module.params['name']:
            return rollout
    return None


def configured_database(module, folder, selection):
    """The database the host's settings name now, as plimsoll-apply finds it (a dry run)."""
    report = folder.file('configured.json')
    rc, out, err = run(module, [program(module, 'plimsoll-apply'), '--selection', selection, '--dry-run',
                                '--quiet', '--report-json', report, '--configured-database'],
                       account_environment(module))
    if rc == 2:
        module.fail_json(msg='plimsoll-apply cannot find the configured database: %s' % err.strip(), rc=rc)
    shops = read_json_file(module, report, 'the report of plimsoll-apply').get('shops', [])
    return [shops[0]['database']] if shops else []


def same(rollout, params, sha256, databases):
    return (rollout is not None and 'problem' not in rollout
            and instant(rollout.get('at')) == instant(params['at'])
            and instant(rollout.get('not_after')) == instant(params.get('not_after'))
            and rollout.get('selection_sha256') == sha256
            and rollout.get('shops') == databases
            and rollout.get('jobs') == params['jobs'] and rollout.get('retry') == params['retry'])


def main():
    options = dict(
        name=dict(type='str', required=True),
        state=dict(type='str', choices=['present', 'absent'], default='present'),
        at=dict(type='str'),
        not_after=dict(type='str'),
        databases=dict(type='list', elements='str'),
        jobs=dict(type='int', default=1),
        retry=dict(type='int', default=3),
    )
    options.update(SELECTION_OPTIONS)
    options.update(ACCOUNT_OPTIONS)
    module = AnsibleModule(
        argument_spec=options,
        mutually_exclusive=[('selection', 'selection_content')],
        required_if=[('state', 'present', ('at',)), ('state', 'present', ('selection', 'selection_content'), True)],
        supports_check_mode=True,
    )
    params = module.params
    schedule = program(module, 'plimsoll-schedule')
    rollout = scheduled(module)
    if params['state'] == 'absent':
        if rollout is None:
            module.exit_json(changed=False, rollout=None)
        if not module.check_mode:
            rc, out, err = run(module, [schedule, '--cancel', params['name']])
            if rc != 0:
                module.fail_json(msg='plimsoll-schedule --cancel failed: %s' % (err.strip() or out.strip()), rc=rc)
        module.exit_json(changed=True, rollout=None)

    with PrivateFolder() as folder:
        selection = selection_path(module, folder)
        sha256 = sha256_of(selection)
        databases = params.get('databases')
        if not databases:
            databases = configured_database(module, folder, selection) if rollout is not None else None
        if same(rollout, params, sha256, databases):
            module.exit_json(changed=False, rollout=rollout)
        if module.check_mode:
            module.exit_json(changed=True, rollout=rollout)
        if rollout is not None:
            rc, out, err = run(module, [schedule, '--cancel', params['name']])
            if rc != 0:
                module.fail_json(msg='plimsoll-schedule --cancel failed: %s' % (err.strip() or out.strip()), rc=rc)
        args = [schedule, params['name'], '--at', params['at'], '--selection', selection,
                '--jobs', str(params['jobs']), '--retry', str(params['retry'])]
        if params.get('not_after'):
            args += ['--not-after', params['not_after']]
        if params.get('databases'):
            args += ['--shops', folder.write('shops', ('\n'.join(params['databases']) + '\n').encode('utf-8'))]
        else:
            args.append('--configured-database')
        rc, out, err = run(module, args, account_environment(module))
        if rc != 0:
            module.fail_json(msg='plimsoll-schedule did not schedule %s (exit code %d): %s'
                             % (params['name'], rc, err.strip() or out.strip()), rc=rc, stdout=out)
    module.exit_json(changed=True, rollout=scheduled(module))


if __name__ == '__main__':
    main()
