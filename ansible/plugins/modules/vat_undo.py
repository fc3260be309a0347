# -*- coding: utf-8 -*-
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r'''
---
module: vat_undo
short_description: Undo Plimsoll VAT changes from their audit files on a host
description:
  - Runs C(plimsoll-undo --json) on the managed host with the audit files of earlier changes and
    reads what it did. Every row that still holds what a run wrote gets back what it held before,
    after a verified backup, with an audit file of its own.
  - A run already undone (every row holds what it held before the run) is ok, not changed.
  - In check mode it is the dry run (C(plimsoll-undo --dry-run)); C(changed) is true exactly when
    a row would be restored.
  - The module fails when an undo is refused or not made, or when rows that were changed since
    the run are left alone (the rows it restored stay restored; C(changed) tells).
version_added: 2023.1.0
author:
  - Plimsoll developers (@plimsoll-developers)
options:
  audit_files:
    description:
      - The audit files of the runs to undo, on the managed host (the C(audit) of a shop in the
        result of M(plimsoll.chain.vat_change)). They are undone one after another.
    type: list
    elements: path
    required: true
  database:
    description:
      - With one audit file, the database to undo it on instead of the one the file names
        (another name of it, or a copy).
    type: str
notes:
  - C(plimsoll-undo) connects with the product's account.
attributes:
  check_mode:
    support: full
    description: The dry run of the undo.
  diff_mode:
    support: none
    description: Not supported.
requirements:
  - plimsoll (the package) on the managed host
'''

EXAMPLES = r'''
- name: Undo the change of the last roll-out at every shop
  plimsoll.chain.vat_undo:
    audit_files: "{{ plimsoll_change.shops | map(attribute='audit') | select | list }}"
'''

RETURN = r'''
undo:
  description: One entry an audit file, as C(plimsoll-undo --json) writes it (plimsoll-undo(1)).
  returned: always
  type: list
  elements: dict
  contains:
    audit_file:
      description: The audit file undone.
      type: str
    database:
      description: The database it was undone on.
      type: str
    outcome:
      description: restored, some-left-alone, nothing-changed, dry-run, refused or not-made.
      type: str
    restored:
      description: Rows restored (that would be, in check mode).
      type: int
    left_alone:
      description: Rows left alone (table, key, the codes they hold now, or deleted).
      type: list
      elements: dict
    already_undone:
      description: Nothing to restore because every row holds what it held before the run.
      type: bool
    backup:
      description: The backup made before the undo.
      type: str
    audit:
      description: The undo's own audit file.
      type: str
    message:
      description: Why it was refused or not made.
      type: str
exit_code:
  description: The exit code of plimsoll-undo (2 also for a run already undone).
  returned: always
  type: int
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.plimsoll.chain.plugins.module_utils.plimsoll import parse_json_output, program, run


def judge(entry):
    """Whether an undo changed something, and why it failed (None when it did not)."""
    outcome = entry.get('outcome')
    if outcome == 'restored':
        return True, None
    if outcome == 'dry-run':
        if entry.get('restored', 0) == 0 and not entry.get('already_undone'):
            return False, 'no row would be restored: every row was changed since the run'
        return entry.get('restored', 0) > 0, None
    if outcome == 'nothing-changed' and entry.get('already_undone'):
        return False, None
    if outcome == 'some-left-alone':
        return True, '%d rows restored, %d left alone (changed since the run)' % (
            entry.get('restored', 0), len(entry.get('left_alone', [])))
    if outcome == 'nothing-changed':
        return False, 'no row still holds what the run wrote (changed since the run)'
    return False, entry.get('message') or outcome


def main():
    module = AnsibleModule(
        argument_spec=dict(
            audit_files=dict(type='list', elements='path', required=True),
            database=dict(type='str'),
        ),
        supports_check_mode=True,
    )
    files = module.params['audit_files']
    if not files:
        module.exit_json(changed=False, undo=[], exit_code=0)
    if module.params.get('database') and len(files) != 1:
        module.fail_json(msg='database goes with one audit file, not %d' % len(files))
    args = [program(module, 'plimsoll-undo'), '--json']
    if module.check_mode:
        args.append('--dry-run')
    if module.params.get('database'):
        args += ['--database', module.params['database']]
    rc, out, err = run(module, args + ['--'] + files)
    document = parse_json_output(module, out, 'plimsoll-undo', rc, err)
    undone = document.get('undo', [])
    changed = False
    problems = []
    for entry in undone:
        did, why = judge(entry)
        changed = changed or did
        if why:
            problems.append('%s: %s' % (entry.get('audit_file'), why))
    if len(undone) != len(files):
        problems.append('plimsoll-undo reported %d of %d audit files: %s' % (len(undone), len(files), err.strip()))
    result = dict(changed=changed, undo=undone, exit_code=rc)
    if problems:
        module.fail_json(msg='; '.join(problems), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
