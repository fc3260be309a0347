#!/usr/bin/python3
"""ansible-test with the distribution's Python packages.

    ansible_test_local.py VENV sanity --local ...

ansible-test runs each sanity test in a virtual environment of its own into which it installs
pinned versions of the test's tools (voluptuous, yamllint, pycodestyle, pylint ...) from a package
registry. Where no registry can be reached, this runs ansible-test as it is, but with one virtual
environment, VENV, made with the system's site packages (the Debian packages python3-voluptuous,
yamllint, pycodestyle, pylint ...) and nothing installed into it: the tests run with the
distribution's versions of their tools.
"""
import importlib
import os
import subprocess
import sys

from ansible_test._internal import main as ansible_test_main
from ansible_test._internal.python_requirements import PipCommand  # noqa: F401 (loaded before the patch)
from ansible_test._internal.host_configs import VirtualPythonConfig

VENV = os.path.abspath(sys.argv.pop(1))


def system_site_virtualenv(args, python, name, coverage=False, minimize=False):
    """The one virtual environment with the system's site packages, made once."""
    del args, name, coverage, minimize
    interpreter = os.path.join(VENV, 'bin', 'python')
    if not os.path.exists(interpreter):
        subprocess.run(['/usr/bin/python3', '-m', 'venv', '--system-site-packages', '--without-pip', VENV], check=True)
        # What ansible-test notes of an environment it made: PyYAML with its C loader.
        with open(os.path.join(VENV, 'meta.yaml.json'), 'w') as f:
            f.write('{"yaml": true, "cloader": true}')
    return VirtualPythonConfig(version=python.version, path=interpreter)


for module in ('ansible_test._internal.commands.sanity', 'ansible_test._internal.commands.sanity.import',
               'ansible_test._internal.commands.sanity.mypy'):
    loaded = importlib.import_module(module)
    loaded.create_sanity_virtualenv = system_site_virtualenv

sys.argv[0] = 'ansible-test'
ansible_test_main()
