#!/usr/bin/python3
"""The page of plimsoll-report in a real browser, made from real reports.

    report_page_test.py BIN_DIR ARTIFACTS_DIR [--screenshot FILE.png]

Ten shop databases are made with mkshop (embedded engine); one is not there (no such file),
one is refused (it has no VAT code of type 2 valid on 31 Dec 2022), one is missing at the first
run and done by its --resume run, and one has "<", "&", quotes and markup in its name, its group
and its target code's description. plimsoll-apply runs the newspapers selection on them twice (the
second time --resume, planned --at a moment with --not-after, writing --report-html); then
plimsoll-report makes one page of both reports, and headless Chromium (Debian's package, driven
through the DevTools protocol over a pipe) loads it. The test reads the DOM: the totals are the
JSON's, every shop that needs action is listed with its command, typing in the filter hides the
other rows, the headings' buttons sort (from the keyboard), nothing is asked from outside the
file, nothing is said on the console, and the report's markup stays text. The page's picture goes
to ARTIFACTS_DIR (and to FILE.png with --screenshot, for docs/).
"""

import datetime
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "scripts"))
import chromium_page  # noqa: E402

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def run(args, env, expect=None, cwd=None):
    p = subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True, timeout=120)
    if expect is not None and p.returncode != expect:
        print(p.stdout)
        print(p.stderr, file=sys.stderr)
        raise SystemExit(f"FAIL {os.path.basename(args[0])} ended with {p.returncode}, not {expect}")
    return p


def sql(database, statement):
    subprocess.run(["isql-fb", "-q", "-user", "SYSDBA", database], input=statement + "\ncommit;\n", text=True,
                   check=True, capture_output=True, timeout=60)


def merged(reports):
    """The shops as plimsoll-report shows several reports of one selection: the newest row that is
    not merely skipped, or the skipped row when there is no other."""
    shops = {}
    for report in reports:
        for s in report["shops"]:
            kept = shops.get(s["database"])
            if kept is None or s["outcome"] != "skipped" or kept["outcome"] == "skipped":
                shops[s["database"]] = s
    return shops


def needs_action(s):
    return s.get("check_failed") or s["outcome"] not in ("done", "up-to-date", "skipped")


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir, artifacts = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    screenshot = argv[argv.index("--screenshot") + 1] if "--screenshot" in argv else None
    if not chromium_page.find_chromium():
        print("chromium is not installed: apt-get install chromium (tools/scripts/packages.txt)", file=sys.stderr)
        return 1
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="plimsoll-report-page.")
    try:
        return test(bin_dir, artifacts, work, screenshot)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test(bin_dir, artifacts, work, screenshot):
    env = dict(os.environ, PLIMSOLL_REGISTRY=os.path.join(work, "registry"), TZ="Europe/Dublin")
    env.pop("DISPLAY", None)
    # plimsoll-apply's logs and audit files go beside it.
    apply = os.path.join(work, "plimsoll-apply")
    shutil.copy2(os.path.join(bin_dir, "plimsoll-apply"), apply)
    report = os.path.join(bin_dir, "plimsoll-report")
    shops_folder = os.path.join(work, "shops")
    os.makedirs(shops_folder)
    tricky = 'kiosk "Anker" & Söhne <img src=x onerror=window.__pwned=1> <script>.fdb'
    names = [f"shop{i:02}.fdb" for i in range(1, 9)] + [tricky]
    for i, name in enumerate(names):
        run([os.path.join(bin_dir, "mkshop"), "--database", os.path.join(shops_folder, name), "--products", "150",
             "--departments", "6", "--seed", str(i + 1), "--registry", env["PLIMSOLL_REGISTRY"]], env, expect=0)
    db = {name: os.path.join(shops_folder, name) for name in names}
    missing = os.path.join(shops_folder, "closed-for-refit.fdb")
    # shop08 is refused: its code of type 2 is of another type now.
    sql(db["shop08.fdb"], "update TBL_VAT_CODES set VAT_TYPE = 9 where VAT_ID = 5;")
    # The tricky shop's target code has markup in its description.
    sql(db[tricky], "update TBL_VAT_CODES set DESCRIPTION = '<script>window.__pwned=2</script> & \"0%\"' "
                    "where VAT_ID = 5;")
    def shops_file(name, listed):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write("# the test's chain\n[north]\n")
            for shop in listed[:5]:
                f.write(shop + "\n")
            f.write(f"[{group}]\n")
            for shop in listed[5:]:
                f.write(shop + "\n")
        return path

    group = 'south <b>&"west"</b>'
    chain = shops_file("chain.txt", [db[name] for name in names] + [missing])
    ready = shops_file("ready.txt", [db[name] for name in names if name not in ("shop07.fdb", "shop08.fdb")])
    selection = os.path.join(work, "newspapers.json")
    with open(selection, "w") as f:
        f.write('{"nodes": [{"name": "NEWSPAPERS"}]}\n')

    # The night's run, planned for a moment two seconds on, on the shops that can run then; then
    # the rest of the chain with --resume: shop07 is away (no database), shop08 refused, the closed
    # shop not there either; then shop07 is back and its --resume run does it, with its page.
    r0 = os.path.join(work, "night-0.json")
    at = datetime.datetime.now() + datetime.timedelta(seconds=2)
    not_after = at + datetime.timedelta(minutes=30)
    run([apply, "--selection", "newspapers.json", "--shops", ready, "--report-json", r0, "--at",
         at.strftime("%Y-%m-%d %H:%M:%S"), "--not-after", not_after.strftime("%Y-%m-%d %H:%M:%S"), "--jobs", "2",
         "--quiet"], env, expect=0, cwd=work)
    away = db["shop07.fdb"] + ".away"
    os.rename(db["shop07.fdb"], away)
    r1 = os.path.join(work, "night-1.json")
    run([apply, "--selection", "newspapers.json", "--shops", chain, "--resume", r0, "--report-json", r1, "--report",
         os.path.join(work, "night-1.csv"), "--jobs", "2", "--quiet"], env, expect=1, cwd=work)
    os.rename(away, db["shop07.fdb"])
    r2 = os.path.join(work, "night-2.json")
    r2_page = os.path.join(work, "night-2.html")
    run([apply, "--selection", "newspapers.json", "--shops", chain, "--resume", r1, "--report-json", r2,
         "--report-html", r2_page, "--jobs", "2", "--quiet"], env, expect=1, cwd=work)
    reports = [json.load(open(r0)), json.load(open(r1)), json.load(open(r2))]
    shops = merged(reports)
    check(len(shops) == 10, "ten shops in the reports")
    check(shops[db["shop07.fdb"]]["outcome"] == "done"
          and any(s["database"] == db["shop07.fdb"] and s["outcome"] == "no-database" for s in reports[1]["shops"]),
          "shop07 was not there at first and done by the --resume run")
    check(sum(s["outcome"] == "skipped" for s in reports[2]["shops"]) == 7, "the --resume run skipped the shops done")
    check(shops[db["shop08.fdb"]]["outcome"] == "refused", "shop08 was refused")
    check(shops[missing]["outcome"] == "no-database", "the closed shop has no database")
    check(all(s.get("group") for s in reports[2]["shops"]), "every shop of the report has its group")
    check(reports[0].get("at") and reports[0].get("not_after"), "the night's report has its moment and not_after")

    page = os.path.join(work, "roll-out.html")
    junit = os.path.join(work, "roll-out.xml")
    p = run([report, "-o", page, "--junit", junit, r0, r1, r2], env, cwd=work)
    check(p.returncode == 1, f"plimsoll-report says some shop needs action (exit {p.returncode})")

    expected_totals = {}
    for s in shops.values():
        expected_totals[s["outcome"]] = expected_totals.get(s["outcome"], 0) + 1
    expected_needs = sorted(d for d, s in shops.items() if needs_action(s))

    # JUnit: one case per shop, a failure for each that needs action.
    tree = ElementTree.parse(junit).getroot()
    cases = tree.findall(".//testcase")
    check(len(cases) == 10, f"the JUnit file has one test case per shop ({len(cases)})")
    failed = sorted(c.get("name") for c in cases if c.find("failure") is not None)
    check(failed == expected_needs, "the JUnit failures are the shops that need action")
    check(tree.get("failures") == str(len(expected_needs)), "the JUnit file counts its failures")

    url = "file://" + page
    with chromium_page.Chromium(width=1280, height=1000) as browser:
        load_ms = browser.open(url)
        print(f"     the page was ready in {load_ms:.0f} ms")
        counts = browser.evaluate(
            "Object.fromEntries(Array.from(document.querySelectorAll('ul.big li')).map("
            "li => [li.dataset.outcome, [+li.dataset.count, li.querySelector('.n').textContent, "
            "li.querySelector('.w').textContent]]))")
        for outcome, (count, shown, word) in counts.items():
            check(count == expected_totals.get(outcome, 0) and shown == str(count),
                  f"the total of {outcome} is the JSON's ({shown}, {word})")
        check(sum(c for c, _, _ in counts.values()) == 10, "the totals add up to the shops")
        check(browser.evaluate("document.querySelector('.totals-line').dataset.total") == "10",
              "the totals' line counts ten shops")
        bar = browser.evaluate("document.querySelector('svg.bar').getAttribute('aria-label')")
        check("8 done" in bar and "1 refused" in bar and "1 no database" in bar, f"the bar says its words: {bar}")

        listed = browser.evaluate(
            "Array.from(document.querySelectorAll('ol.needs > li')).map(li => [li.dataset.database, "
            "Array.from(li.querySelectorAll('code')).map(c => c.textContent)])")
        check(sorted(d for d, _ in listed) == expected_needs, "every shop that needs action is listed")
        for database, commands in listed:
            words = shlex.split(commands[0]) if commands else []
            check(words == ["plimsoll-apply", "--selection", selection, "--resume", r2, database],
                  f"{os.path.basename(database)} has its --resume command: {commands}")
        resume = browser.evaluate("document.querySelector('section.part-needs > .cmd code').textContent")
        check(shlex.split(resume) == ["plimsoll-apply", "--selection", selection, "--resume", r2]
              + [d for d in shops if needs_action(shops[d])], f"the one command runs every shop left: {resume}")

        rows = browser.evaluate("document.querySelectorAll('table.shops tbody tr').length")
        check(rows == 10, f"the table has a row per shop ({rows})")
        tricky_cell = browser.evaluate(
            "Array.from(document.querySelectorAll('td.db')).map(td => td.textContent)"
            ".filter(t => t.includes('Anker'))")
        check(tricky_cell == [db['kiosk "Anker" & Söhne <img src=x onerror=window.__pwned=1> <script>.fdb']],
              "the shop's name with markup is shown as its text")
        check(browser.evaluate("typeof window.__pwned") == "undefined", "no markup of a report ran")
        check(browser.evaluate("document.querySelectorAll('img, b').length") == 0,
              "no markup of a report became an element")
        check(browser.evaluate("document.querySelectorAll('script').length") == 2,
              "the page has only its data and its own script")
        check(group in browser.evaluate("document.querySelector('table.groups').textContent"),
              "the group's name with markup is shown as its text")
        check("<script>window.__pwned=2</script>" in browser.evaluate(
            "document.querySelector('.facts').textContent"), "the code's description with markup is text")
        timeline = browser.evaluate("document.querySelectorAll('svg.timeline rect').length")
        timed = sum(1 for s in shops.values() if s.get("started") and s.get("ended"))
        check(timeline == timed, f"the timeline draws every shop with times ({timeline} of {timed})")
        check(browser.evaluate("document.querySelectorAll('svg.timeline line.at').length") == 1
              and "not after" in browser.evaluate("document.querySelector('svg.timeline').textContent"),
              "the timeline marks the planned moment and not_after")

        # Typing in the filter hides the other rows.
        browser.evaluate("document.querySelector('input.shop-filter').focus()")
        browser.type_text("shop03")
        visible = browser.evaluate(
            "Array.from(document.querySelectorAll('table.shops tbody tr')).filter(tr => !tr.hidden)"
            ".map(tr => tr.dataset.database)")
        check(visible == [db["shop03.fdb"]], f"typing 'shop03' leaves its row alone ({visible})")
        check("1 of 10" in browser.evaluate("document.querySelector('.shop-count').textContent"),
              "the count says how many rows are shown")
        for _ in "shop03":
            browser.key("Backspace", keycode=8)
        browser.type_text("refused")
        visible = browser.evaluate(
            "Array.from(document.querySelectorAll('table.shops tbody tr')).filter(tr => !tr.hidden)"
            ".map(tr => tr.dataset.database)")
        check(visible == [db["shop08.fdb"]], f"typing 'refused' leaves the refused shop ({visible})")
        browser.evaluate("(() => { const i = document.querySelector('input.shop-filter'); i.value = '';"
                         " i.dispatchEvent(new Event('input')); })()")
        check(browser.evaluate("document.querySelectorAll('table.shops tbody tr[hidden]').length") == 0,
              "an empty filter shows every row")

        # Sorting from the keyboard: the heading's button, Enter.
        order = "Array.from(document.querySelectorAll('table.shops tbody tr')).map(tr => tr.dataset.database)"
        before = browser.evaluate(order)
        browser.evaluate("document.querySelector('table.shops th[data-key=\"0\"] button').focus()")
        browser.key("Enter", keycode=13, text="\r")
        ascending = browser.evaluate(order)
        check(ascending == sorted(before, key=str.lower) and ascending != before,
              "Enter on the Shop heading sorts by shop")
        check(browser.evaluate("document.querySelector('table.shops th[data-key=\"0\"]').getAttribute('aria-sort')")
              == "ascending", "the heading says how it sorts")
        browser.key("Enter", keycode=13, text="\r")
        check(browser.evaluate(order) == list(reversed(ascending)), "Enter again sorts the other way")
        browser.evaluate("document.querySelector('table.shops th[data-key=\"6\"] button').click()")
        products = browser.evaluate(
            "Array.from(document.querySelectorAll('table.shops tbody tr')).map(tr => +tr.cells[6].textContent)")
        check(products == sorted(products) and products != sorted(products, reverse=True),
              f"a click on Products sorts by number ({products})")

        outside = [u for u in browser.requests() if u != url]
        check(outside == [], f"no request leaves the file ({outside})")
        errors = browser.errors()
        check(errors == [], f"nothing is said on the console ({errors})")
        browser.evaluate("window.scrollTo(0, 0)")
        shot = os.path.join(artifacts, "report-page.png")
        browser.screenshot(shot)
        if screenshot:
            # The README's picture: the top of the page, as it opens, with the scratch folder
            # shown as the folder a chain's desk would keep its roll-out in.
            browser.evaluate(
                "(() => { const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
                f" for (let n; (n = w.nextNode());) n.nodeValue = n.nodeValue.split({json.dumps(work)})"
                ".join('/srv/chain'); })()")
            check(work not in browser.evaluate("document.body.innerText"), "the picture shows no scratch folder")
            browser.screenshot(screenshot, max_height=1900)

    # The page plimsoll-apply wrote at the end of the --resume run: its totals are its report's.
    with chromium_page.Chromium() as browser:
        browser.open("file://" + r2_page)
        counts = browser.evaluate(
            "Object.fromEntries(Array.from(document.querySelectorAll('ul.big li')).map("
            "li => [li.dataset.outcome, +li.dataset.count]))")
        own = {}
        for s in reports[2]["shops"]:
            own[s["outcome"]] = own.get(s["outcome"], 0) + 1
        check(all(counts[o] == own.get(o, 0) for o in counts), f"--report-html's totals are its report's ({own})")
        check(browser.errors() == [] and [u for u in browser.requests() if not u.startswith("file://")] == [],
              "--report-html's page loads clean")

    print(f"{10 if not failures else 0} shops checked; {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
