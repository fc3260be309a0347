#!/usr/bin/python3
"""Headless Chromium (Debian's package) driven through the DevTools protocol over a pipe
(--remote-debugging-pipe), with Python's standard library alone: a page opened, what it asked
for, what it said on its console, its DOM read and its picture taken.

Used by the browser test of plimsoll-report's page (tests/app/report_page_test.py), by the
report bench (plimsoll-report-bench) and to make the picture in docs/:

    chromium_page.py --measure PAGE.html            prints {"load_ms": ..., ...} as JSON
    chromium_page.py --screenshot OUT.png PAGE.html  a picture of the page (1280 px wide)

Chromium is started so that it reaches for nothing outside this machine (no background
networking, no component updates, no sync, no QUIC) with a fresh profile folder of its own.
"""

import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

CHROMIUM_NAMES = ("chromium", "chromium-browser", "google-chrome")


def find_chromium():
    for name in CHROMIUM_NAMES:
        path = shutil.which(name)
        if path:
            return path
    return None


class PageError(Exception):
    pass


class Chromium:
    """One headless Chromium with one page, talked to as a DevTools client over fds 3 and 4."""

    def __init__(self, width=1280, height=900, timeout=30.0):
        path = find_chromium()
        if not path:
            raise PageError("chromium is not installed (apt-get install chromium)")
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="plimsoll-chromium.")
        to_child_r, self._to_child = os.pipe()
        self._from_child, from_child_w = os.pipe()

        # Python's own descriptors are not inherited (O_CLOEXEC); dup2 makes 3 and 4 inherited.
        # (through copies above them: either may be 3 or 4 already).
        def child_fds():
            read_end, write_end = os.dup(to_child_r), os.dup(from_child_w)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        args = [path, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-default-apps", "--disable-extensions", "--disable-dev-shm-usage", "--mute-audio",
                "--no-default-browser-check",
                "--hide-scrollbars", "--remote-debugging-pipe", f"--window-size={width},{height}",
                f"--user-data-dir={self.profile}", "about:blank"]
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=child_fds,
                                        close_fds=False)
        os.close(to_child_r)
        os.close(from_child_w)
        self._buffer = b""
        self._next_id = 0
        self.events = []
        self.session = None
        targets = self.call("Target.getTargets", session=False)["targetInfos"]
        pages = [t for t in targets if t["type"] == "page"]
        if not pages:
            target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        else:
            target = pages[0]["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Network", "Log"):
            self.call(domain + ".enable")

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for fd in (self._to_child, self._from_child):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            if time.monotonic() > deadline:
                raise PageError("Chromium did not answer in time")
            ready, _, _ = select.select([self._from_child], [], [], 0.5)
            if ready:
                chunk = os.read(self._from_child, 1 << 20)
                if not chunk:
                    raise PageError("Chromium closed its pipe")
                self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self._to_child, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + self.timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise PageError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def wait_for(self, method, since=0):
        """The first event named method after the first `since` events (waiting for it)."""
        deadline = time.monotonic() + self.timeout
        while True:
            for event in self.events[since:]:
                if event["method"] == method:
                    return event
            reply = self._read_message(deadline)
            if "method" in reply:
                self.events.append(reply)

    def open(self, url):
        """Opens url and waits for its load event and for the page's script to say it is ready;
        returns the wall time from the request to both, in milliseconds."""
        since = len(self.events)
        start = time.monotonic()
        self.call("Page.navigate", {"url": url})
        self.wait_for("Page.loadEventFired", since)
        deadline = time.monotonic() + self.timeout
        while self.evaluate("document.documentElement.dataset.ready") != "true":
            if time.monotonic() > deadline:
                raise PageError("the page's script never said it was ready")
            time.sleep(0.02)
        return (time.monotonic() - start) * 1000.0

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise PageError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def requests(self):
        return [e["params"]["request"]["url"] for e in self.events if e["method"] == "Network.requestWillBeSent"]

    def errors(self):
        """What the page said was wrong: exceptions, console errors, the browser's log errors."""
        found = []
        for e in self.events:
            p = e.get("params", {})
            if e["method"] == "Runtime.exceptionThrown":
                found.append("exception: " + json.dumps(p.get("exceptionDetails", {}))[:400])
            elif e["method"] == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                found.append("console: " + json.dumps(p.get("args", []))[:400])
            elif e["method"] == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
                found.append("log: " + p["entry"].get("text", "")[:400])
        return found

    def type_text(self, text):
        for ch in text:
            self.call("Input.dispatchKeyEvent", {"type": "keyDown", "text": ch, "key": ch, "unmodifiedText": ch})
            self.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": ch})

    def key(self, key, code=None, keycode=0, text=None):
        down = {"type": "rawKeyDown", "key": key, "code": code or key, "windowsVirtualKeyCode": keycode}
        if text:
            down.update(type="keyDown", text=text, unmodifiedText=text)
        self.call("Input.dispatchKeyEvent", down)
        self.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": key, "code": code or key,
                                             "windowsVirtualKeyCode": keycode})

    def screenshot(self, path, max_height=6000):
        """A picture of the page from its top, as tall as the page up to max_height pixels. The
        window is made that tall first: the page draws its lower parts only when they are in
        view (content-visibility)."""
        metrics = self.call("Page.getLayoutMetrics")
        size = metrics.get("cssContentSize") or metrics["contentSize"]
        width, height = int(size["width"]), int(min(size["height"], max_height))
        self.call("Emulation.setDeviceMetricsOverride", {"width": width, "height": height, "deviceScaleFactor": 1,
                                                        "mobile": False})
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        data = self.call("Page.captureScreenshot", {"format": "png", "clip": {"x": 0, "y": 0, "width": width,
                                                                            "height": height, "scale": 1}})["data"]
        self.call("Emulation.clearDeviceMetricsOverride")
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


def measure(page, runs=3):
    """The page opened runs times (a fresh browser each time): the median of the time from the
    request to the page ready, and the page's own navigation timing."""
    url = "file://" + os.path.abspath(page)
    walls, loads = [], []
    for _ in range(runs):
        with Chromium() as browser:
            walls.append(browser.open(url))
            loads.append(browser.evaluate(
                "(function(){var n=performance.getEntriesByType('navigation')[0];"
                "return n.loadEventEnd - n.startTime;})()"))
            errors = browser.errors()
            outside = [u for u in browser.requests() if u != url]
    walls.sort()
    loads.sort()
    return {"load_ms": walls[len(walls) // 2], "navigation_ms": loads[len(loads) // 2], "runs": runs,
            "errors": errors, "requests_outside": outside}


def main(argv):
    if len(argv) == 2 and argv[0] == "--measure":
        print(json.dumps(measure(argv[1])))
        return 0
    if len(argv) == 3 and argv[0] == "--screenshot":
        with Chromium() as browser:
            browser.open("file://" + os.path.abspath(argv[2]))
            browser.screenshot(argv[1])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except PageError as e:
        print(f"chromium_page.py: {e}", file=sys.stderr)
        sys.exit(1)
