# -*- coding: utf-8 -*-
# The modules run as Ansible runs them (their arguments, check and diff mode), against stand-ins of
# the Plimsoll programs that record how they were called and answer with the JSON a test gives
# them. The programs themselves, on real shop databases, are tested by tests/ansible/rollout_test.py.
from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json
import os
import stat
import sys
import textwrap

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

FAKE = textwrap.dedent('''\
    #!/usr/bin/python3
    # A stand-in of a Plimsoll program: records its call, then does what the test asked.
    import json, os, stat, sys
    here = os.path.dirname(os.path.abspath(__file__))
    name = os.path.basename(sys.argv[0])
    call = {"argv": sys.argv[1:], "env": {k: v for k, v in os.environ.items() if k.startswith(("ISC_", "PLIMSOLL_"))}}
    # What it was handed: each file argument's mode, its folder's mode and its bytes.
    for a in sys.argv[1:]:
        if os.path.isfile(a):
            call.setdefault("files", {})[a] = {"mode": stat.S_IMODE(os.stat(a).st_mode),
                                               "folder_mode": stat.S_IMODE(os.stat(os.path.dirname(a)).st_mode),
                                               "text": open(a, encoding="utf-8").read()}
    with open(os.path.join(here, name + ".calls"), "a") as f:
        f.write(json.dumps(call) + "\\n")
    answers = json.load(open(os.path.join(here, name + ".answers")))
    answer = answers.pop(0) if len(answers) > 1 else answers[0]
    json.dump(answers, open(os.path.join(here, name + ".answers"), "w"))
    # "@rows@" in what it writes stands for the folder given to --rows-json.
    rows = sys.argv[sys.argv.index("--rows-json") + 1] if "--rows-json" in sys.argv else ""
    for option, document in answer.get("files", {}).items():
        path = sys.argv[sys.argv.index(option) + 1]
        if option == "--rows-json":
            for shop_file, content in document.items():
                json.dump(content, open(os.path.join(path, shop_file), "w"))
        else:
            open(path, "w").write(json.dumps(document).replace("@rows@", rows))
    sys.stdout.write(answer.get("stdout", ""))
    sys.stderr.write(answer.get("stderr", ""))
    sys.exit(answer.get("rc", 0))
    ''')


class Programs(object):
    """Stand-ins of the programs in a folder put first on PATH."""

    def __init__(self, folder):
        self.folder = folder

    def answer(self, name, *answers):
        path = os.path.join(self.folder, name)
        with open(path, 'w') as f:
            f.write(FAKE)
        os.chmod(path, stat.S_IRWXU)
        with open(path + '.answers', 'w') as f:
            json.dump(list(answers), f)

    def calls(self, name):
        try:
            with open(os.path.join(self.folder, name + '.calls')) as f:
                return [json.loads(line) for line in f]
        except IOError:
            return []


@pytest.fixture
def programs(tmp_path, monkeypatch):
    folder = tmp_path / 'bin'
    folder.mkdir()
    monkeypatch.setenv('PATH', '%s:%s' % (folder, os.environ.get('PATH', '/usr/bin:/bin')))
    return Programs(str(folder))


@pytest.fixture
def run_module(capsys):
    """Runs a module's main() with arguments; returns its result (the JSON it printed)."""
    def run(module, args, check_mode=False, diff=False):
        arguments = dict(args)
        arguments['_ansible_check_mode'] = check_mode
        arguments['_ansible_diff'] = diff
        arguments['_ansible_remote_tmp'] = '/tmp'
        arguments['_ansible_keep_remote_files'] = False
        basic._ANSIBLE_ARGS = to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': arguments}))
        with pytest.raises(SystemExit):
            module.main()
        out = capsys.readouterr().out
        return json.loads(out)
    return run
