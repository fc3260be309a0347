#!/usr/bin/python3
"""The manual pages as man shows them: what groff warns about, and what it would show wrongly
without a word.

    manual_pages.py MAN_FOLDER

For every page of MAN_FOLDER:
  - groff has no warning for it (-ww);
  - every macro line has its quotes closed: a quote left open swallows the quote mark the text
    wanted and runs the argument to the end of the line;
  - text never follows .RE directly: it would go on at the indentation of the section instead of
    the paragraph it belongs to (a .PP, .IP or .TP first);
  - its SYNOPSIS, set at every width from 40 to 120 columns, never breaks a word (no hyphen put in,
    no "[" left at the end of a line apart from its option);
and plimsoll(1) names every other page in its SEE ALSO.
"""

import os
import re
import subprocess
import sys

failures = []


def fail(page, what):
    failures.append(f"{page}: {what}")


def groff(path, *options):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    return subprocess.run(["groff", "-t", "-man", *options, path], capture_output=True, text=True, env=env)


def unescaped_quotes(line):
    # \" starts a comment, \(dq and \[dq] are quote marks of the text: neither counts.
    line = re.sub(r'\\".*$', "", line)
    line = line.replace("\\(dq", "").replace("\\[dq]", "")
    return line.count('"')


def check_source(page, lines):
    for number, line in enumerate(lines, 1):
        if line.startswith(".") and unescaped_quotes(line) % 2:
            fail(page, f"line {number} leaves a quote open: {line}")
        if line.strip() == ".RE" and number < len(lines) and not lines[number].startswith((".", "'")):
            fail(page, f"line {number + 1} follows .RE without a paragraph of its own: {lines[number]}")


def synopsis(text):
    found = re.search(r"^SYNOPSIS\n(.*?)\n(?=[A-Z][A-Z ]+\n)", text, re.S | re.M)
    return found.group(1).split("\n") if found else []


def check_synopsis(page, path):
    for width in range(40, 121):
        shown = synopsis(groff(path, "-Tutf8", f"-rLL={width}n", "-P-cbou").stdout)
        if not shown:
            # A page of a file's format has none; a program's must have one.
            if not page.endswith(".5"):
                fail(page, "no SYNOPSIS")
            return
        for line in shown:
            if "\u2010" in line or line.rstrip().endswith("["):
                fail(page, f"SYNOPSIS at {width} columns breaks a word: {line.strip()}")
                return


def main():
    folder = sys.argv[1]
    pages = sorted(name for name in os.listdir(folder) if re.search(r"\.[1-8]$", name))
    for page in pages:
        path = os.path.join(folder, page)
        with open(path, encoding="utf-8") as f:
            check_source(page, f.read().split("\n"))
        warnings = groff(path, "-ww", "-z").stderr.strip()
        if warnings:
            fail(page, f"groff warns: {warnings}")
        check_synopsis(page, path)
    main_page = groff(os.path.join(folder, "plimsoll.1"), "-Tutf8", "-P-cbou").stdout
    see_also = main_page[main_page.find("SEE ALSO"):]
    for page in pages:
        name, section = page.rsplit(".", 1)
        if page != "plimsoll.1" and f"{name}({section})" not in see_also:
            fail("plimsoll.1", f"SEE ALSO does not name {name}({section})")
    for failure in failures:
        print("FAIL " + failure)
    print(f"{len(pages)} pages, {len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
