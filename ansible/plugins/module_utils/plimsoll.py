# -*- coding: utf-8 -*-
# What the modules of plimsoll.chain share: the Plimsoll programs found on the managed host's
# PATH, run with the account in their environment (never on a command line), their JSON read
# (never their text), and a private folder for the files a module hands them (a selection) or
# has them write (a report, the rows), removed afterwards.
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import hashlib
import json
import os
import shutil
import stat
import tempfile

# The options every module that reads a selection takes (documented in each module).
SELECTION_OPTIONS = dict(
    selection=dict(type='path'),
    selection_content=dict(type='dict'),
)

# The Firebird account of the shops' databases, when it is not the product's. The password is
# never logged nor returned; the programs get both through ISC_USER and ISC_PASSWORD.
ACCOUNT_OPTIONS = dict(
    login_user=dict(type='str'),
    login_password=dict(type='str', no_log=True),
)

# The outcomes after which a shop needs nothing more (plimsoll-apply's report).
SUCCEEDED = ('done', 'up-to-date', 'skipped', 'dry-run')


class PrivateFolder(object):
    """A folder only this user may enter (0700), removed with everything in it on leaving."""

    def __init__(self):
        self.path = None

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix='plimsoll-')
        os.chmod(self.path, stat.S_IRWXU)
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False

    def file(self, name):
        return os.path.join(self.path, name)

    def folder(self, name):
        path = os.path.join(self.path, name)
        os.mkdir(path, stat.S_IRWXU)
        return path

    def write(self, name, data):
        """Writes a new file of mode 0600 (never through a link, never over a file)."""
        path = self.file(name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, 'O_NOFOLLOW', 0), 0o600)
        with os.fdopen(fd, 'wb') as f:
            f.write(data)
        return path


def selection_bytes(content):
    """A selection given as a mapping, as the file the programs read: UTF-8 JSON with sorted keys
    and an indent of two, ending in a new line (the same mapping gives the same bytes, hence the
    same selection_sha256, on every host)."""
    return (json.dumps(content, indent=2, sort_keys=True, ensure_ascii=False) + '\n').encode('utf-8')


def selection_path(module, folder):
    """The selection file the programs read: the host's file, or the mapping written privately."""
    if module.params.get('selection_content') is not None:
        return folder.write('selection.json', selection_bytes(module.params['selection_content']))
    path = module.params.get('selection')
    if not os.path.isfile(path):
        module.fail_json(msg='the selection %s is no file on this host' % path)
    return path


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(65536), b''):
            digest.update(block)
    return digest.hexdigest()


def account_environment(module):
    environment = {}
    if module.params.get('login_user'):
        environment['ISC_USER'] = module.params['login_user']
    if module.params.get('login_password') is not None:
        environment['ISC_PASSWORD'] = module.params['login_password']
    return environment


def program(module, name, required=True):
    """A Plimsoll program as get_bin_path finds it on this host (PATH, then the sbin folders)."""
    return module.get_bin_path(name, required=required)


def run(module, args, environment=None):
    """Runs a program; returns its exit code, standard output and standard error."""
    return module.run_command(args, environ_update=environment or {}, check_rc=False)


def read_json_file(module, path, what):
    try:
        with open(path, 'rb') as f:
            return json.loads(f.read().decode('utf-8'))
    except (IOError, OSError, ValueError) as e:
        module.fail_json(msg='%s cannot be read: %s' % (what, e))


def parse_json_output(module, text, what, rc=None, err=''):
    try:
        return json.loads(text)
    except ValueError:
        module.fail_json(msg='%s ended without its JSON (exit code %s): %s' % (what, rc, (err or text).strip()),
                         rc=rc, stderr=err)


def code_text(code, description):
    if code is None:
        return 'null'
    return '%s %s' % (code, description) if description else str(code)


def row_line(row, after):
    """One row of a diff: 'products 57 "Tayto Mature Cheddar 1L" SKU 57 (NEWSPAPERS): VAT 3 ...'."""
    table = row.get('table', '').replace('TBL_', '').lower()
    head = '%s %s "%s"' % (table, row.get('key'), row.get('description', ''))
    if row.get('sku') is not None:
        head += ' SKU %s' % row['sku']
    if row.get('path'):
        head += ' (%s)' % row['path']
    vat = row.get('vat_after') if after else row.get('vat_before')
    description = row.get('vat_after_description') if after else row.get('vat_before_description')
    text = '%s: VAT %s' % (head, code_text(vat, description))
    purch = row.get('purch_vat_after') if after else row.get('purch_vat_before')
    if row.get('sku') is None:
        text += ', purchase VAT %s' % code_text(purch, None)
    return text


def rows_diff(rows_document, cap):
    """The rows a change writes (or would) as Ansible's diff: before and after, one line a row,
    at most cap rows and a line with the number left out."""
    changing = [r for r in rows_document.get('rows', []) if r.get('changes')]
    shown = changing[:cap] if cap >= 0 else changing
    before = [row_line(r, False) for r in shown]
    after = [row_line(r, True) for r in shown]
    if len(changing) > len(shown):
        more = '... and %d more rows\n' % (len(changing) - len(shown))
        before.append(more.strip())
        after.append(more.strip())
    database = rows_heading(rows_document)
    return dict(before_header='%s (before)' % database, after_header='%s (after)' % database,
                before='\n'.join(before) + ('\n' if before else ''),
                after='\n'.join(after) + ('\n' if after else ''))


def rows_heading(rows_document):
    shop = rows_document.get('shop')
    database = rows_document.get('database', '')
    return '%s [%s]' % (database, shop) if shop else database
