#!/usr/bin/env python3
"""plimsoll-rollout-bench's companion for a chain on its fleet engine: Ansible, timed.

    tools/bench/ansible_rollout_bench.py [--bin build/bin] [--collection ansible] [--shops 200]
                                         [--forks 2,8] [--json FILE]

A chain of N shops (default 200) of 40 products each is made with mkshop (the embedded engine),
each with Plimsoll settings of its own, in a scratch folder in the build tree, and kept as a
pristine copy. For each number of forks F (default 2 and 8), on the chain freshly copied from the
pristine one each time: plimsoll-apply --jobs F from one desk on every shop, then the same change
through Ansible with F forks (plimsoll.chain.vat_change on every host, ansible_connection=local,
each host with its own settings), the time of each. Then a second pass of both on the changed
chain (every shop up to date). What the engine and the module add per shop is the difference of
the two times at the same parallelism, divided by the shops; the program's own time per shop is
the mean of its report's "seconds". Not run by ctest; the table goes to standard output, the
figures with their targets to a JSON file (--json), in the form of plimsoll-bench's:
  {"figures": [{"name": ..., "products": 40, "value": ..., "target": ..., "met": ...}, ...]}
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

PRODUCTS = 40
DEPARTMENTS = 6
SELECTION = b'{\n  "nodes": [\n    {\n      "name": "NEWSPAPERS"\n    }\n  ]\n}\n'
PLAYBOOK = """---
- name: The change at every shop
  hosts: shops
  gather_facts: false
  environment: "{{ plimsoll_environment }}"
  tasks:
    - name: The change
      plimsoll.chain.vat_change:
        selection: "{{ plimsoll_selection }}"
"""


def private(path):
    os.mkdir(path, 0o700)
    return path


class Bench(object):
    def __init__(self, args, work):
        self.work = work
        self.shops = args.shops
        self.bin = private(os.path.join(work, 'bin'))
        for name in ('plimsoll-apply', 'plimsoll-undo', 'plimsoll-schedule'):
            try:
                os.link(os.path.join(args.bin, name), os.path.join(self.bin, name))
            except OSError:
                shutil.copy2(os.path.join(args.bin, name), os.path.join(self.bin, name))
        self.mkshop = os.path.join(args.bin, 'mkshop')
        collections = os.path.join(work, 'collections', 'ansible_collections', 'plimsoll')
        os.makedirs(collections, 0o700)
        os.symlink(os.path.abspath(args.collection), os.path.join(collections, 'chain'))
        self.collections = os.path.join(work, 'collections')
        self.selection = os.path.join(work, 'chain.json')
        with open(self.selection, 'wb') as f:
            f.write(SELECTION)
        os.chmod(self.selection, 0o600)
        self.playbook = os.path.join(work, 'change.yml')
        with open(self.playbook, 'w') as f:
            f.write(PLAYBOOK)
        private(os.path.join(work, 'hosts'))
        private(os.path.join(work, 'pristine'))
        self.names = ['shop%03d' % i for i in range(1, self.shops + 1)]

    def folder(self, name):
        return os.path.join(self.work, 'hosts', name)

    def database(self, name):
        return os.path.join(self.folder(name), 'shop.fdb')

    def make_chain(self):
        for seed, name in enumerate(self.names, start=1):
            registry = private(os.path.join(private(self.folder(name)), 'registry'))
            subprocess.run([self.mkshop, '--database', self.database(name), '--registry', registry, '--products',
                            str(PRODUCTS), '--departments', str(DEPARTMENTS), '--seed', str(seed)],
                           check=True, stdout=subprocess.DEVNULL)
            shutil.copy2(self.database(name), os.path.join(self.work, 'pristine', name + '.fdb'))
        inventory = {'all': {'children': {'shops': {'hosts': {}}}}}
        for name in self.names:
            inventory['all']['children']['shops']['hosts'][name] = {
                'ansible_connection': 'local', 'ansible_python_interpreter': '/usr/bin/python3',
                'plimsoll_environment': {'PATH': self.bin + ':/usr/sbin:/usr/bin:/sbin:/bin',
                                         'PLIMSOLL_REGISTRY': os.path.join(self.folder(name), 'registry')}}
        self.inventory = os.path.join(self.work, 'inventory.json')
        with open(self.inventory, 'w') as f:
            json.dump(inventory, f)

    def fresh_chain(self):
        """Every shop as it was made: no change, no backup, no audit file."""
        for name in self.names:
            shutil.copy2(os.path.join(self.work, 'pristine', name + '.fdb'), self.database(name))
            shutil.rmtree(os.path.join(self.folder(name), 'Backups'), ignore_errors=True)
        shutil.rmtree(os.path.join(self.bin, 'logs'), ignore_errors=True)

    def apply(self, jobs):
        """plimsoll-apply --jobs on the whole chain: seconds, outcomes, the program's mean s per shop."""
        report = os.path.join(self.work, 'apply-report.json')
        environment = dict(os.environ, PLIMSOLL_REGISTRY=os.path.join(self.folder(self.names[0]), 'registry'))
        started = time.time()
        done = subprocess.run([os.path.join(self.bin, 'plimsoll-apply'), '--selection', self.selection, '--jobs',
                               str(jobs), '--quiet', '--report-json', report] + [self.database(n) for n in self.names],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
        seconds = time.time() - started
        with open(report) as f:
            shops = json.load(f)['shops']
        if done.returncode != 0:
            print(done.stderr.decode(), file=sys.stderr)
        return seconds, self.outcomes(shops), sum(s['seconds'] for s in shops) / max(1, len(shops))

    def ansible(self, forks):
        """The same change through Ansible with forks: seconds, outcomes, the program's mean s per shop."""
        environment = dict(os.environ, LC_ALL='C.UTF-8', ANSIBLE_COLLECTIONS_PATH=self.collections,
                           ANSIBLE_STDOUT_CALLBACK='json',
                           ANSIBLE_LOCAL_TEMP=os.path.join(self.work, 'ansible-local'),
                           ANSIBLE_RETRY_FILES_ENABLED='False')
        started = time.time()
        done = subprocess.run(['ansible-playbook', '-i', self.inventory, '-f', str(forks), self.playbook, '-e',
                               json.dumps({'plimsoll_selection': self.selection})],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment, cwd=self.work)
        seconds = time.time() - started
        document = json.loads(done.stdout.decode())
        shops = []
        for task in document['plays'][0]['tasks']:
            for result in task['hosts'].values():
                shops += result.get('shops', [])
        return seconds, self.outcomes(shops), sum(s['seconds'] for s in shops) / max(1, len(shops))

    def outcomes(self, shops):
        counts = {}
        for shop in shops:
            counts[shop['outcome']] = counts.get(shop['outcome'], 0) + 1
        return ', '.join('%d %s' % (n, o) for o, n in sorted(counts.items()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--bin', default='build/bin')
    parser.add_argument('--collection', default='ansible')
    parser.add_argument('--shops', type=int, default=200)
    parser.add_argument('--forks', default='2,8')
    parser.add_argument('--json', default=None)
    args = parser.parse_args()
    forks = [int(f) for f in args.forks.split(',')]
    work = os.path.abspath(tempfile.mkdtemp(prefix='plimsoll-ansible-bench.', dir=os.path.dirname(
        os.path.abspath(args.bin))))
    os.chmod(work, 0o700)
    figures = []

    def figure(name, value, target=None):
        figures.append({'name': name, 'products': PRODUCTS, 'value': round(value, 3), 'target': target,
                        'met': None if target is None else value <= target})

    try:
        bench = Bench(args, work)
        started = time.time()
        bench.make_chain()
        print('%d shops of %d products made in %.0f s' % (args.shops, PRODUCTS, time.time() - started))
        print()
        print('parallel | plimsoll-apply s | ansible s | added s/shop | program s/shop (apply, ansible) | outcomes')
        print('---------|------------------|-----------|--------------|----------------------------------|---------')
        for n in forks:
            bench.fresh_chain()
            apply_s, apply_outcomes, apply_own = bench.apply(n)
            bench.fresh_chain()
            ansible_s, ansible_outcomes, ansible_own = bench.ansible(n)
            added = (ansible_s - apply_s) / args.shops
            print('%8d | %16.1f | %9.1f | %12.3f | %15.3f, %-16.3f | %s / %s'
                  % (n, apply_s, ansible_s, added, apply_own, ansible_own, apply_outcomes, ansible_outcomes))
            figure('ansible-added-s-per-shop-forks-%d' % n, added, 0.5)
            figure('apply-jobs-%d-s' % n, apply_s)
            figure('ansible-forks-%d-s' % n, ansible_s)
            figure('program-s-per-shop-ansible-forks-%d' % n, ansible_own)
        # The second pass: every shop up to date.
        top = max(forks)
        apply_s, apply_outcomes, _ = bench.apply(top)
        ansible_s, ansible_outcomes, _ = bench.ansible(top)
        print()
        print('second pass (every shop up to date), %d at a time: plimsoll-apply %.1f s (%s), ansible %.1f s (%s)'
              % (top, apply_s, apply_outcomes, ansible_s, ansible_outcomes))
        figure('ansible-second-pass-s', ansible_s, 120)
        figure('apply-second-pass-s', apply_s)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if args.json:
        with open(args.json, 'w') as f:
            json.dump({'figures': figures}, f, indent=2)
            f.write('\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
