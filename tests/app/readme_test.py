#!/usr/bin/python3
"""The README as the people who use Plimsoll read it, and its pictures.

    readme_test.py README.md [--shots PLIMSOLL_README_SHOTS]

The README is at most 300 lines and opens with a table of contents whose entries are its own
headings; every link and picture in the checkout is there; each word of this trade (the claim,
the date gate, the hive, NVOffice, level-3) is explained where it first appears (written as a
definition, in italics); file modes, CSV column lists and the benchmarks' environment variables are
left to the manual pages and docs/. With --shots the README's pictures are made in a scratch
folder, and what they say of the shop names the demo's database, never a temporary folder.
"""

import os
import re
import subprocess
import sys
import tempfile

failures = []
TERMS = ["claim", "date gate", "hive", "NVOffice", "level-3"]


def check(condition, what):
    if not condition:
        failures.append(what)


def anchor(heading):
    # As GitHub makes a heading's anchor: lower case, punctuation but "-" and "_" dropped, blanks
    # to "-".
    text = re.sub(r"[`*]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def check_text(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    check(len(lines) <= 300, f"the README has {len(lines)} lines, more than 300")
    # Outside code blocks: headings, links.
    prose, in_code = [], False
    for line in lines:
        if line.lstrip().startswith("```"):
            in_code = not in_code
            continue
        if not in_code:
            prose.append(line)
    headings = [re.sub(r"^#+\s*", "", l) for l in prose if re.match(r"^#{2,4} ", l)]
    anchors = {anchor(h) for h in headings}
    check(headings and headings[0] == "Contents", f"the first heading is not the contents: {headings[:1]}")
    contents = text.split("## Contents", 1)[-1].split("\n## ", 1)[0]
    listed = re.findall(r"\]\(#([^)]+)\)", contents)
    check(len(listed) >= len([h for h in prose if h.startswith("## ")]) - 1,
          f"the contents list {len(listed)} entries for the sections: {listed}")
    folder = os.path.dirname(os.path.abspath(path))
    for target in re.findall(r"\]\(([^)\s]+)\)", "\n".join(prose)):
        if target.startswith("#"):
            check(target[1:] in anchors, f"no heading for the link {target}")
        elif not re.match(r"^[a-z]+:", target):
            check(os.path.exists(os.path.join(folder, target.split("#")[0])), f"the link {target} leads nowhere")
    body = "\n".join(prose)
    for term in TERMS:
        found = re.search(r"(?i)(?<![\w-])" + re.escape(term) + r"s?(?![\w-])", body)
        if not found:
            failures.append(f"the README does not name {term}")
            continue
        before = body[:found.start()].split("\n\n")[-1]
        check(before.count("*") % 2 == 1 and not before.endswith("**"),
              f"{term} first appears without its explanation: ...{body[found.start() - 60:found.end() + 20]}...")
    check(not re.search(r"\b0[0-7]{3}\b", text), "file modes belong to the manual pages and docs/FILES.md")
    check(not re.search(r"\b[a-z_]+(,[a-z_]+){3,}\b", text), "CSV column lists belong to the manual pages")
    extra = sorted(set(re.findall(r"PLIMSOLL_[A-Z_]+", text)) - {"PLIMSOLL_REGISTRY"})
    check(not extra, f"the benchmarks' variables belong to docs/: {extra}")


def check_shots(program):
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        run = subprocess.run([program, scratch], capture_output=True, text=True, env=env, timeout=300)
        check(run.returncode == 0, f"plimsoll_readme_shots ended with {run.returncode}: {run.stderr}")
        for name in ("screenshot-main.png", "screenshot-find.png", "screenshot-review.png"):
            check(os.path.getsize(os.path.join(scratch, name)) > 0 if os.path.exists(os.path.join(scratch, name))
                  else False, f"no {name}")
        said = run.stdout
        check("(demo/shop.fdb)" in said, f"the review does not name demo/shop.fdb: {said}")
        check(tempfile.gettempdir() not in said and "qt_temp" not in said, f"a picture shows a temporary path: {said}")


def main():
    args = sys.argv[1:]
    check_text(args[0])
    if "--shots" in args:
        check_shots(args[args.index("--shots") + 1])
    for failure in failures:
        print("FAIL " + failure)
    print(f"{len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
