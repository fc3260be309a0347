# -*- coding: utf-8 -*-
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r'''
---
module: vat_change
short_description: Apply a Plimsoll selection or recipe to the shop databases of a host
description:
  - Runs C(plimsoll-apply) on the managed host (the shop PC) with a selection or recipe and reads
    its JSON report; the shop's guarded change runs there, with its backup beside the database,
    its trigger, its audit file and its read-back check, and only the result travels.
  - By default the database is the one the host's Plimsoll settings name, as the window opens it
    (C(plimsoll-apply --configured-database)); I(databases) names others.
  - C(changed) is true exactly when a row was written. A shop whose every row holds its target
    already ends C(up-to-date) and is ok.
  - In check mode it is the dry run (C(plimsoll-apply --dry-run)). Nothing is written, no backup
    is made, and C(changed) is true exactly when a row would change; a shop where none would ends
    C(up-to-date), as the run would.
  - In diff mode it shows each row that changes (or would), before and after, with its
    description, SKU and VAT code, at most I(diff_rows) rows a database and the number left out.
  - The module fails, with the shop's outcome and the program's message, when a shop ends
    C(refused), C(backup-failed), C(not-made), C(unreachable), C(no-database), C(stopped) or
    C(cancelled).
  - A I(selection_content) is written into a folder only this user may enter, as a file of mode
    0600, and removed afterwards; the report and the rows go there as well.
version_added: 2023.1.0
author:
  - Plimsoll developers (@plimsoll-developers)
options:
  selection:
    description:
      - The path of a selection or recipe file (plimsoll-selection(5)) on the managed host.
      - Exactly one of I(selection) and I(selection_content) is required.
    type: path
  selection_content:
    description:
      - The selection or recipe itself, as a mapping (the JSON of a selection file).
      - It is written as JSON with sorted keys and an indent of two, so that the same mapping has
        the same C(selection_sha256) on every host.
    type: dict
  databases:
    description:
      - Firebird connection strings of the databases to change (C(host:/path/shop.fdb) or a local
        path). When not given, the database the host's Plimsoll settings name.
    type: list
    elements: str
  jobs:
    description: Databases changed at a time, of several (C(plimsoll-apply --jobs)).
    type: int
    default: 1
  lock_timeout:
    description: Seconds an update waits for a row another transaction holds.
    type: int
    default: 10
  diff_rows:
    description: In diff mode, the most rows shown a database; the rest are counted.
    type: int
    default: 100
  login_user:
    description:
      - The Firebird user, when not the product's. Passed to the program in C(ISC_USER).
    type: str
  login_password:
    description:
      - The Firebird password, when not the product's. Passed to the program in C(ISC_PASSWORD),
        never on a command line; never logged nor returned.
    type: str
notes:
  - The host needs the Plimsoll package (C(plimsoll-apply) on its C(PATH)).
  - C(PLIMSOLL_REGISTRY) in the task's environment names a settings folder instead of the
    machine's.
attributes:
  check_mode:
    support: full
    description: The dry run of the change.
  diff_mode:
    support: full
    description: The rows before and after.
requirements:
  - plimsoll (the package) on the managed host
'''

EXAMPLES = r'''
- name: The newspapers to the zero rate at every shop
  plimsoll.chain.vat_change:
    selection_content:
      nodes:
        - name: NEWSPAPERS

- name: A selection file on the shop PC, two databases, with another account
  plimsoll.chain.vat_change:
    selection: /srv/plimsoll/chain.json
    databases:
      - /srv/nv32/shop.fdb
      - 127.0.0.1:/srv/nv32/cafe.fdb
    login_user: SYSDBA
    login_password: "{{ vault_firebird_password }}"
  register: plimsoll_change
'''

RETURN = r'''
shops:
  description:
    - One entry a database, with the fields of C(plimsoll-apply --report-json) (plimsoll-apply(1)).
  returned: always
  type: list
  elements: dict
  contains:
    database:
      description: The connection string.
      type: str
      sample: /srv/nv32/shop.fdb
    outcome:
      description: >-
        done, up-to-date, dry-run, refused, backup-failed, not-made, unreachable, no-database,
        stopped or cancelled.
      type: str
      sample: done
    departments:
      description: Department rows given the target code (that would be, in check mode).
      type: int
    sub_departments:
      description: Sub-department rows.
      type: int
    l3_departments:
      description: Level-3 department rows.
      type: int
    products:
      description: Product rows.
      type: int
    would_change:
      description: In check mode, the rows whose codes would change.
      type: int
      returned: in check mode
    backup:
      description: The verified backup made before the change.
      type: str
    audit:
      description: The audit file of the change (for M(plimsoll.chain.vat_undo)).
      type: str
    seconds:
      description: The shop's time.
      type: float
    started:
      description: When the shop started (ISO 8601 with its offset).
      type: str
    ended:
      description: When it ended.
      type: str
    message:
      description: What the program says about the shop.
      type: str
    target_vat_id:
      description: The code the rows were given.
      type: int
    selection_sha256:
      description: The SHA-256 of the selection file's bytes.
      type: str
    times_ms:
      description: Where the time went (connect, plan, backup, read_back, change, check).
      type: dict
selection_sha256:
  description: The SHA-256 of the selection file the program read.
  returned: always
  type: str
  sample: 896b6fd5940d8810300c38332a68f2c1e540fd7861f9fd585bf3ec72f9b38455
exit_code:
  description: The exit code of plimsoll-apply.
  returned: always
  type: int
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.plimsoll.chain.plugins.module_utils.plimsoll import (
    ACCOUNT_OPTIONS, SELECTION_OPTIONS, SUCCEEDED, PrivateFolder, account_environment, program,
    read_json_file, rows_diff, run, selection_path, sha256_of)


def argument_spec():
    options = dict(
        databases=dict(type='list', elements='str'),
        jobs=dict(type='int', default=1),
        lock_timeout=dict(type='int', default=10),
        diff_rows=dict(type='int', default=100),
    )
    options.update(SELECTION_OPTIONS)
    options.update(ACCOUNT_OPTIONS)
    return options


def apply_selection(module, folder, selection, dry_run, rows):
    """Runs plimsoll-apply on the databases; returns its exit code, standard error and report."""
    report = folder.file('report.json')
    args = [program(module, 'plimsoll-apply'), '--selection', selection, '--report-json', report, '--quiet',
            '--jobs', str(module.params['jobs']), '--lock-timeout', str(module.params['lock_timeout'])]
    if dry_run:
        args.append('--dry-run')
    if rows:
        args += ['--rows-json', rows]
    if module.params.get('databases'):
        args += ['--'] + module.params['databases']
    else:
        args.append('--configured-database')
    rc, out, err = run(module, args, account_environment(module))
    if rc == 2 or rc not in (0, 1):
        module.fail_json(msg='plimsoll-apply refused the run (exit code %d): %s' % (rc, err.strip() or out.strip()),
                         rc=rc)
    return rc, read_json_file(module, report, 'the report of plimsoll-apply')


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(),
        mutually_exclusive=[('selection', 'selection_content')],
        required_one_of=[('selection', 'selection_content')],
        supports_check_mode=True,
    )
    if module.params['jobs'] < 1 or module.params['lock_timeout'] < 1:
        module.fail_json(msg='jobs and lock_timeout are at least 1')
    with PrivateFolder() as folder:
        selection = selection_path(module, folder)
        sha256 = sha256_of(selection)
        rows = folder.folder('rows') if module._diff else None
        rc, report = apply_selection(module, folder, selection, module.check_mode, rows)
        shops = report.get('shops', [])
        diffs = []
        if rows:
            for shop in shops:
                if shop.get('rows_file'):
                    diffs.append(rows_diff(read_json_file(module, shop['rows_file'], 'the rows of a shop'),
                                           module.params['diff_rows']))
                # The rows went with the private folder.
                shop.pop('rows_file', None)
    if module.check_mode:
        changed = any(shop.get('would_change', 0) > 0 for shop in shops)
    else:
        changed = any(shop.get('outcome') == 'done' for shop in shops)
    result = dict(changed=changed, shops=shops, selection_sha256=report.get('selection_sha256', sha256), exit_code=rc)
    if diffs:
        result['diff'] = diffs
    failed = [shop for shop in shops if shop.get('outcome') not in SUCCEEDED]
    if failed or rc != 0:
        result['msg'] = '; '.join('%s: %s: %s' % (s.get('database'), s.get('outcome'), s.get('message'))
                                  for s in failed) or 'plimsoll-apply ended with exit code %d' % rc
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
