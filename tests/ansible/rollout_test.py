#!/usr/bin/env python3
"""The Ansible collection plimsoll.chain on a chain of shops on this machine.

    rollout_test.py --bin BUILD/bin --collection SOURCE/ansible [--work-in FOLDER]

Every shop host has a database of its own (mkshop) and Plimsoll settings of its own (a registry
folder named by PLIMSOLL_REGISTRY in the host's plimsoll_environment). Most hosts are reached with
ansible_connection=local; two through real SSH to an sshd this test starts on 127.0.0.1 on a free
port with keys of its own, stopped at the end whatever happens. The programs are the build's,
linked into the test's folder (their logs and audit files go beside them there), which lies in
the build tree (--work-in): plimsoll-schedule trusts a roll-out's file only below folders that
nobody else can write, and a build tree's program walks its own tree from the tree's folder.

What must hold: the check pass writes nothing anywhere, and its diff lists exactly the rows the
run then writes; the first pass changes every shop; a shop whose database is missing fails alone
while its wave goes on; the second pass changes none; the gathered report reads back through
plimsoll-apply (--resume skips every shop it says is done); a wave over max_fail_percentage stops
the waves after it; vat_undo puts every shop back (and a second undo is ok); vat_schedule twice is
changed, then ok; vat_info tells what would change, the trigger and the audit files.
"""
import argparse
import csv
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

# The run-time options of the sanitizer builds (CMakePresets.json).
SANITIZER_OPTIONS = ('ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS')

PRODUCTS = 40
DEPARTMENTS = 6
SELECTION = {'nodes': [{'name': 'NEWSPAPERS'}], 'include_products': [1]}

results = {'passed': 0, 'failed': 0}


def check(condition, what, detail=''):
    if condition:
        results['passed'] += 1
        print('ok   ' + what)
    else:
        results['failed'] += 1
        print('FAIL ' + what + ((': ' + str(detail)) if detail else ''))
    sys.stdout.flush()
    return condition


def private_folder(path):
    os.mkdir(path, 0o700)
    return path


def write_private(path, data, mode=0o600):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, mode)
    with os.fdopen(fd, 'wb') as f:
        f.write(data if isinstance(data, bytes) else data.encode('utf-8'))
    return path


def safe_path(folder):
    """Whether every folder from folder up to the root belongs to root or this user and cannot be
    written by others (as sshd's StrictModes checks it)."""
    path = os.path.realpath(folder)
    while True:
        st = os.stat(path)
        if st.st_uid not in (0, os.geteuid()) or st.st_mode & 0o022:
            return False
        if path == '/':
            return True
        path = os.path.dirname(path)


class Chain(object):
    def __init__(self, work, bin_dir, collection):
        self.work = work
        self.bin = private_folder(os.path.join(work, 'bin'))
        for name in ('plimsoll-apply', 'plimsoll-undo', 'plimsoll-schedule'):
            source = os.path.join(bin_dir, name)
            target = os.path.join(self.bin, name)
            try:
                os.link(source, target)
            except OSError:
                shutil.copy2(source, target)
        self.mkshop = os.path.join(bin_dir, 'mkshop')
        collections = os.path.join(work, 'collections', 'ansible_collections', 'plimsoll')
        os.makedirs(collections, 0o700)
        os.symlink(os.path.abspath(collection), os.path.join(collections, 'chain'))
        self.collections = os.path.join(work, 'collections')
        private_folder(os.path.join(work, 'hosts'))
        self.hosts = {}
        self.sshd = None
        self.ssh = {}

    # -- shops ----------------------------------------------------------------------------------
    def add_shop(self, name, seed, missing=False, ssh=False):
        folder = private_folder(os.path.join(self.work, 'hosts', name))
        registry = private_folder(os.path.join(folder, 'registry'))
        database = os.path.join(folder, 'shop.fdb')
        subprocess.run([self.mkshop, '--database', database, '--registry', registry, '--products', str(PRODUCTS),
                        '--departments', str(DEPARTMENTS), '--seed', str(seed)],
                       check=True, stdout=subprocess.DEVNULL)
        for entry in os.listdir(registry):
            os.chmod(os.path.join(registry, entry), 0o600)
        if missing:
            os.remove(database)
        self.hosts[name] = dict(database=database, registry=registry, folder=folder, ssh=ssh, missing=missing)

    def host_vars(self, name, extra_environment=None):
        host = self.hosts[name]
        environment = {'PATH': self.bin + ':/usr/sbin:/usr/bin:/sbin:/bin', 'PLIMSOLL_REGISTRY': host['registry']}
        # A shop reached through SSH starts the programs in a login of its own, without this
        # process's environment: a build with sanitizers needs their run-time options there too.
        environment.update((k, v) for k, v in os.environ.items() if k in SANITIZER_OPTIONS)
        environment.update(extra_environment or {})
        variables = {'ansible_python_interpreter': '/usr/bin/python3', 'plimsoll_environment': environment}
        if host['ssh']:
            variables.update(ansible_connection='ssh', ansible_host='127.0.0.1', ansible_port=self.ssh['port'],
                             ansible_user=self.ssh['user'], ansible_ssh_private_key_file=self.ssh['key'],
                             ansible_ssh_common_args='-o UserKnownHostsFile=%s -o StrictHostKeyChecking=yes '
                                                     '-o IdentitiesOnly=yes' % self.ssh['known_hosts'])
        else:
            variables['ansible_connection'] = 'local'
        return variables

    def inventory(self, groups, extra_environment=None):
        document = {'all': {'children': {}}}
        for group, names in groups.items():
            document['all']['children'][group] = {
                'hosts': dict((n, self.host_vars(n, extra_environment)) for n in names)}
        path = os.path.join(self.work, 'inventory-%d.json' % len(os.listdir(self.work)))
        write_private(path, json.dumps(document, indent=1))
        return path

    # -- sshd -----------------------------------------------------------------------------------
    def start_sshd(self):
        folder = private_folder(os.path.join(self.work, 'ssh'))
        host_key = os.path.join(folder, 'host_ed25519')
        key = os.path.join(folder, 'client_ed25519')
        for path in (host_key, key):
            subprocess.run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-f', path], check=True)
        shutil.copy(key + '.pub', os.path.join(folder, 'authorized_keys'))
        os.chmod(os.path.join(folder, 'authorized_keys'), 0o600)
        probe = socket.socket()
        probe.bind(('127.0.0.1', 0))
        port = probe.getsockname()[1]
        probe.close()
        config = os.path.join(folder, 'sshd_config')
        # StrictModes refuses a key file below a folder others can write (a checkout in the
        # temporary folder): then the test's own folder, 0700, is what keeps the key file ours.
        strict = 'yes' if safe_path(folder) else 'no'
        write_private(config, '\n'.join([
            'ListenAddress 127.0.0.1',
            'HostKey ' + host_key,
            'PidFile ' + os.path.join(folder, 'sshd.pid'),
            'AuthorizedKeysFile ' + os.path.join(folder, 'authorized_keys'),
            'PubkeyAuthentication yes',
            'PasswordAuthentication no',
            'KbdInteractiveAuthentication no',
            'PermitRootLogin prohibit-password',
            'StrictModes ' + strict,
            'UsePAM no',
            'Subsystem sftp internal-sftp',
            'LogLevel ERROR',
            '']))
        if os.geteuid() == 0 and not os.path.isdir('/run/sshd'):
            os.makedirs('/run/sshd', 0o755)   # sshd's privilege separation folder, as its package makes it
        self.sshd = subprocess.Popen(['/usr/sbin/sshd', '-D', '-e', '-f', config, '-p', str(port)],
                                     stderr=open(os.path.join(folder, 'sshd.log'), 'wb'))
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(('127.0.0.1', port), timeout=1).close()
                break
            except OSError:
                if self.sshd.poll() is not None:
                    raise RuntimeError('sshd ended at once: ' + open(os.path.join(folder, 'sshd.log')).read())
                time.sleep(0.1)
        with open(host_key + '.pub') as f:
            kind, blob = f.read().split()[:2]
        known_hosts = os.path.join(folder, 'known_hosts')
        write_private(known_hosts, '[127.0.0.1]:%d %s %s\n' % (port, kind, blob))
        import pwd
        self.ssh = dict(port=port, key=key, known_hosts=known_hosts, user=pwd.getpwuid(os.geteuid()).pw_name)

    def stop_sshd(self):
        if self.sshd is not None and self.sshd.poll() is None:
            self.sshd.send_signal(signal.SIGTERM)
            try:
                self.sshd.wait(10)
            except subprocess.TimeoutExpired:
                self.sshd.kill()
                self.sshd.wait()

    # -- ansible --------------------------------------------------------------------------------
    def playbook(self, inventory, playbook, extra=None, limit=None, diff=False, forks=8):
        environment = dict(os.environ)
        environment.update({
            'LC_ALL': 'C.UTF-8',   # Ansible refuses to start in a locale whose encoding is not UTF-8
            'ANSIBLE_COLLECTIONS_PATH': self.collections,
            'ANSIBLE_STDOUT_CALLBACK': 'json',
            'ANSIBLE_LOCAL_TEMP': os.path.join(self.work, 'ansible-local'),
            'ANSIBLE_SSH_CONTROL_PATH_DIR': os.path.join(self.work, 'cp'),
            'ANSIBLE_HOST_KEY_CHECKING': 'True',
            'ANSIBLE_RETRY_FILES_ENABLED': 'False',
            'ANSIBLE_NOCOLOR': '1',
            'ANSIBLE_PYTHON_INTERPRETER': '/usr/bin/python3',
        })
        args = ['ansible-playbook', '-i', inventory, '-f', str(forks), playbook]
        for key, value in (extra or {}).items():
            args += ['-e', json.dumps({key: value})]
        if limit:
            args += ['--limit', limit]
        if diff:
            args.append('--diff')
        started = time.time()
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment,
                              cwd=self.work, timeout=600)
        seconds = time.time() - started
        try:
            document = json.loads(done.stdout.decode('utf-8'))
        except ValueError:
            print(done.stdout.decode('utf-8', 'replace')[-4000:])
            print(done.stderr.decode('utf-8', 'replace')[-4000:])
            raise
        print('     (%s: exit code %d, %.1f s)' % (os.path.basename(playbook), done.returncode, seconds))
        return done.returncode, document


def task_results(document, play, task):
    """The host results of a task, by host, from the json callback's document."""
    for p in document['plays']:
        if p['play']['name'] == play:
            for t in p['tasks']:
                if t['task']['name'] == task:
                    return t['hosts']
    return {}


def all_task_results(document, play, task):
    """The same over every batch of a serial play (each batch is a play of its own)."""
    found = {}
    for p in document['plays']:
        if p['play']['name'] == play:
            for t in p['tasks']:
                if t['task']['name'] == task:
                    found.update(t['hosts'])
    return found


def dump(database):
    """Every VAT code of the shop, as text."""
    script = ('set heading off;\n'
              "select 'D', DEPT_ID, VAT_ID, PURCH_VAT from TBL_DEPARTMENTS order by 2;\n"
              "select 'S', SUB_DEPT, SALES_VID, PURCH_VID from TBL_SUB_DEPARTMENTS order by 2;\n"
              "select 'L', L3DID, SALES_VID, PURCH_VID from TBL_L3DEPARTMENTS order by 2;\n"
              "select 'P', SID, VAT_ID from TBL_PRODUCTS order by 2;\n")
    environment = dict(os.environ, ISC_USER='SYSDBA')
    done = subprocess.run(['isql-fb', '-q', database], input=script.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=environment, check=True)
    return ' '.join(done.stdout.decode().split())


def audit_rows(path):
    """The rows an audit file says its run changed: {(table, key)}."""
    changed = set()
    with open(path, newline='', encoding='utf-8') as f:
        records = list(csv.reader(f))
    header = records[1]
    for record in records[2:]:
        if len(record) != len(header):
            continue
        row = dict(zip(header, record))
        purch_after = row.get('purch_vat_after', row['vat_after'])
        if row['vat_before'] != row['vat_after'] or (row['purch_vat_before'] and row['purch_vat_before'] != purch_after):
            changed.add((row['table'].replace('TBL_', '').lower(), row['key']))
    return changed


def diff_rows(diffs):
    rows = set()
    for diff in diffs or []:
        for line in diff.get('after', '').splitlines():
            match = re.match(r'^(\S+) (\d+) ', line)
            if match:
                rows.add((match.group(1), match.group(2)))
    return rows


def backups_below(folder):
    return [os.path.join(d, f) for d, _, files in os.walk(folder) for f in files if f.endswith('.fbk')]


def audit_files(chain):
    logs = os.path.join(chain.bin, 'logs')
    return sorted(f for f in os.listdir(logs) if f.startswith('VatChange-')) if os.path.isdir(logs) else []


def run(chain, here):
    rollout = 'plimsoll.chain.rollout'
    # As a person writes it, not as the modules write a mapping: the report names this file.
    selection = write_private(os.path.join(chain.work, 'chain.json'), json.dumps(SELECTION) + '\n')
    report = os.path.join(chain.work, 'night.json')
    chain.start_sshd()

    # The chain: 21 shops in four waves (1, 5 %, 25 %, the rest), one of them without its
    # database in the last wave; two reached through SSH. Once undone, six of them again in waves
    # of 1, 2 and 3, the second failing beyond max_fail_percentage.
    shops = ['shop%02d' % i for i in range(1, 19)]
    shops.insert(4, 'ssh01')
    shops.insert(9, 'ssh02')
    shops.insert(12, 'shopmissing')
    stopping = ['shop13', 'shopmissing', 'shop14', 'shop15', 'shop16', 'shop17']
    for seed, name in enumerate(shops, start=1):
        chain.add_shop(name, seed, missing=name == 'shopmissing', ssh=name.startswith('ssh'))
    good = [n for n in shops if not chain.hosts[n]['missing']]
    before = dict((n, dump(chain.hosts[n]['database'])) for n in good)
    inventory = chain.inventory({'shops': shops, 'stopping': stopping})
    common = {'plimsoll_selection': selection, 'plimsoll_report': report}

    # 1. The check pass alone, with the rows.
    # With an account given: its password reaches the programs in their environment alone.
    secret = 'not-in-any-output-%d' % os.getpid()
    rc, checked = chain.playbook(inventory, rollout, dict(common, plimsoll_check_only=True, plimsoll_login_user='SYSDBA',
                                                          plimsoll_login_password=secret), diff=True)
    dry = task_results(checked, 'Check every shop (a dry run, nothing is written)', 'The dry run')
    check(rc == 0, 'the check pass ends well (its failures are ignored)', rc)
    check(all(dump(chain.hosts[n]['database']) == before[n] for n in good), 'the check pass writes no database')
    check(not any(backups_below(chain.hosts[n]['folder']) for n in shops) and not audit_files(chain),
          'the check pass makes no backup and no audit file')
    check(not os.path.exists(report), 'the check pass writes no report')
    check(all(dry[n].get('changed') for n in good), 'the check pass says every shop would change',
          [n for n in good if not dry[n].get('changed')])
    check(dry['shopmissing'].get('failed') and 'shopmissing' in dry, 'the shop without its database fails its check',
          dry.get('shopmissing', {}).get('msg'))
    would = dict((n, diff_rows(dry[n].get('diff'))) for n in good)
    check(all(would[n] for n in good), 'the check pass lists the rows of every shop')
    check(secret not in json.dumps(checked), 'no result shows the password')

    # 2. The first pass: every shop changed but the one without its database, which fails alone
    #    while its wave (the last, 15 shops) goes on.
    rc, first = chain.playbook(inventory, rollout, common)
    changes = all_task_results(first, 'Change the shops in waves', 'The change')
    check(rc != 0, 'the first pass ends with the failed shop', rc)
    check(all(changes.get(n, {}).get('changed') for n in good), 'the first pass changes every shop',
          [n for n in good if not changes.get(n, {}).get('changed')])
    check(all(dump(chain.hosts[n]['database']) != before[n] for n in good), 'every database holds new codes')
    stats = first.get('stats', {})
    check(stats.get('shopmissing', {}).get('failures', 0) > 0
          and all(stats.get(n, {}).get('failures', 0) == 0 for n in good),
          'the recap: the shop without its database failed, and no other', stats.get('shopmissing'))
    with open(report, encoding='utf-8') as f:
        gathered = json.load(f)
    check(stat.S_IMODE(os.stat(report).st_mode) == 0o600, 'the report is readable by its owner alone')
    by_host = dict((s['host'], s) for s in gathered['shops'])
    check(sorted(by_host) == sorted(shops), 'the report has every shop once', sorted(by_host))
    check(all(by_host[n]['outcome'] == 'done' for n in good), 'the report says every shop is done')
    check(by_host['shopmissing']['outcome'] not in ('done', 'up-to-date', 'skipped', 'cancelled'),
          'the report says why the shop without its database failed', by_host['shopmissing'])
    waves = [by_host[n].get('group') for n in shops]
    check(waves == ['wave 1', 'wave 2'] + ['wave 3'] * 5 + ['wave 4'] * 14, 'the report names each shop\'s wave',
          waves)
    with open(selection, 'rb') as f:
        sha256 = hashlib.sha256(f.read()).hexdigest()
    check(gathered['selection_sha256'] == sha256
          and all(s['selection_sha256'] == sha256 for s in gathered['shops']),
          'the report names the selection file by its SHA-256', gathered['selection_sha256'])
    written = dict((n, audit_rows(by_host[n]['audit'])) for n in good)
    check(all(written[n] == would[n] for n in good), 'the check pass listed exactly the rows the run wrote',
          [(n, sorted(would[n] ^ written[n])[:4]) for n in good if written[n] != would[n]])
    check(all(by_host[n]['backup'] and os.path.isfile(by_host[n]['backup']) for n in good),
          'every shop has its backup beside its database')

    # 3. The report reads back through plimsoll-apply: resumed, it contacts no shop it says is done.
    # From a desk with settings of its own (never the machine's: the package test may have
    # installed them meanwhile).
    resumed = os.path.join(chain.work, 'resumed.json')
    done = subprocess.run([os.path.join(chain.bin, 'plimsoll-apply'), '--selection', selection, '--resume', report,
                           '--report-json', resumed, '--quiet'] + [chain.hosts[n]['database'] for n in good],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, PLIMSOLL_REGISTRY=chain.hosts['shop01']['registry']))
    check(done.returncode == 0, 'plimsoll-apply --resume reads the gathered report', done.stderr.decode())
    with open(resumed, encoding='utf-8') as f:
        outcomes = [s['outcome'] for s in json.load(f)['shops']]
    check(outcomes == ['skipped'] * len(good), 'every shop the report says is done is skipped', outcomes)

    # 4. The second pass changes none (in one wave).
    second_report = os.path.join(chain.work, 'second.json')
    rc, second = chain.playbook(inventory, rollout, dict(common, plimsoll_report=second_report, plimsoll_waves=['100%']),
                                limit='shops:!shopmissing')
    changes = all_task_results(second, 'Change the shops in waves', 'The change')
    check(rc == 0, 'the second pass ends well', rc)
    check(sorted(changes) == sorted(good) and not any(changes[n].get('changed') for n in good),
          'the second pass changes no shop', [n for n in changes if changes[n].get('changed')])
    with open(second_report, encoding='utf-8') as f:
        outcomes = set(s['outcome'] for s in json.load(f)['shops'] if s['host'] != 'shopmissing')
    check(outcomes == {'up-to-date'}, 'the second report says every shop is up to date', outcomes)

    # 5. vat_undo puts every shop back; the same undo again finds it undone (ok).
    rc, undone = chain.playbook(inventory, os.path.join(here, 'undo.yml'), {'plimsoll_reports': [report]},
                                limit='shops:!shopmissing')
    first_undo = task_results(undone, 'Undo the roll-out', 'Undo')
    again = task_results(undone, 'Undo the roll-out', 'Undo again')
    check(rc == 0 and all(first_undo.get(n, {}).get('changed') for n in good), 'vat_undo undoes every shop',
          [(n, first_undo.get(n, {}).get('msg')) for n in good if not first_undo.get(n, {}).get('changed')])
    check(all(dump(chain.hosts[n]['database']) == before[n] for n in good),
          'every database holds its codes from before the roll-out')
    check(all(n in again and not again[n].get('changed') and not again[n].get('failed') for n in good),
          'a run already undone is ok', [(n, r.get('msg')) for n, r in again.items() if r.get('failed')][:3])

    # 6. A wave over max_fail_percentage (the second of waves of 1, 2 and 3: one of its two shops
    #    failed, over 40 %) stops the waves after it.
    stop_report = os.path.join(chain.work, 'stopped.json')
    rc, stopped = chain.playbook(inventory, rollout, dict(common, plimsoll_shops='stopping', plimsoll_report=stop_report,
                                                          plimsoll_waves=[1, 2, 3], plimsoll_max_fail_percentage=40))
    check(rc != 0, 'the stopped roll-out ends with its failure', rc)
    with open(stop_report, encoding='utf-8') as f:
        by_host = dict((s['host'], s) for s in json.load(f)['shops'])
    check([by_host[n]['outcome'] for n in ('shop13', 'shop14')] == ['done', 'done']
          and by_host['shopmissing']['group'] == 'wave 2', 'the shops of the first two waves were changed')
    check(all(by_host[n]['outcome'] == 'cancelled' for n in ('shop15', 'shop16', 'shop17'))
          and all(dump(chain.hosts[n]['database']) == before[n] for n in ('shop15', 'shop16', 'shop17')),
          'the waves after it were not started: their shops untouched, cancelled in the report',
          dict((n, by_host[n]['outcome']) for n in by_host))

    # 7. vat_schedule twice: changed, then ok; vat_info; and the roll-out taken away.
    systemctl = os.path.join(chain.work, 'systemctl')
    write_private(systemctl, '#!/bin/sh\necho "$*" >> "%s"\n' % os.path.join(chain.work, 'systemctl.log'), 0o700)
    places = {}
    for name in ('shop01', 'ssh01'):
        folder = chain.hosts[name]['folder']
        places[name] = dict(PLIMSOLL_ROLLOUTS=os.path.join(folder, 'rollouts'), PLIMSOLL_UNITS=os.path.join(folder, 'units'),
                            PLIMSOLL_REPORTS=os.path.join(folder, 'reports'), PLIMSOLL_SYSTEMCTL=systemctl)
    scheduling = chain.inventory({'shops': ['shop01', 'ssh01']})
    # Each host's own places, through its host variables.
    with open(scheduling, encoding='utf-8') as f:
        document = json.load(f)
    for name, extra in places.items():
        document['all']['children']['shops']['hosts'][name]['plimsoll_environment'].update(extra)
    with open(scheduling, 'w', encoding='utf-8') as f:
        json.dump(document, f)
    rc, scheduled = chain.playbook(scheduling, os.path.join(here, 'schedule.yml'),
                                   {'plimsoll_selection': selection})
    failed = [(t['task']['name'], h, r.get('msg'), r.get('evaluated_to'), r.get('assertion'))
              for p in scheduled['plays'] for t in p['tasks'] for h, r in t['hosts'].items() if r.get('failed')]
    if failed:
        print(json.dumps(scheduled['plays'][0]['tasks'][:3], indent=1)[:6000])
    check(rc == 0, 'vat_schedule twice is changed, then ok; vat_info tells the shop; absent takes it away', failed)
    info = task_results(scheduled, 'Schedule, look, cancel', 'Look')
    for name in ('shop01', 'ssh01'):
        databases = info.get(name, {}).get('databases', [{}])
        check(databases[0].get('would_change') == len(written[name]) and databases[0].get('trigger_active') is True,
              'vat_info at %s: the rows that would change, the trigger active' % name, databases)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--bin', required=True, help="the build's bin folder")
    parser.add_argument('--collection', required=True, help="the collection's source folder")
    parser.add_argument('--work-in', default=None, help='the folder of the test\'s own folder (default: the temporary one)')
    args = parser.parse_args()
    started = time.time()
    work = os.path.abspath(tempfile.mkdtemp(prefix='plimsoll-ansible.', dir=args.work_in))
    os.chmod(work, 0o700)
    chain = Chain(work, args.bin, args.collection)
    try:
        run(chain, os.path.dirname(os.path.abspath(__file__)))
    finally:
        chain.stop_sshd()
        shutil.rmtree(work, ignore_errors=True)
    print('%d passed, %d failed (%.0f s)' % (results['passed'], results['failed'], time.time() - started))
    return 1 if results['failed'] else 0


if __name__ == '__main__':
    sys.exit(main())
