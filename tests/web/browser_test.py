#!/usr/bin/env python3
"""Checks the web pages in a real browser and with an HTML validator.

    browser_test.py browser SAMPLE_PROGRAM
    browser_test.py tidy SAMPLE_PROGRAM

SAMPLE_PROGRAM writes a small site (tests/web/SampleSite.cpp). "browser"
serves it over HTTP on the loopback address and drives headless Chromium
through its DevTools pipe: every page loads with no console error and no
failed request, every link resolves, the hostile listing runs nothing and
shows as text, colours read back from a screenshot at known cells, and the
search box finds an entry by a word of its description. "tidy" runs
`tidy -e -q` over every page. Either exits 77 (skipped) when its program
is not installed.
"""

import fcntl
import functools
import http.server
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import zlib

SKIP = 77
TIMEOUT = 90.0  # seconds a step may take on a loaded machine before the test gives up

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def write_sample(program, work):
    board = os.path.join(work, "board")
    os.mkdir(board)
    site = os.path.join(work, "site")
    subprocess.run([program, site], cwd=board, check=True, timeout=TIMEOUT)
    return site


# ---- tidy ----

def run_tidy(site):
    pages = sorted(name for name in os.listdir(site) if name.endswith(".html"))
    check(len(pages) > 0, "the site has pages")
    for name in pages:
        result = subprocess.run(["tidy", "-e", "-q", os.path.join(site, name)],
                                capture_output=True, text=True, timeout=TIMEOUT)
        report = (result.stdout + result.stderr).strip()
        # 0: nothing to report, 1: warnings only, 2: errors.
        check(result.returncode == 0, "tidy on %s: status %d: %s" % (name, result.returncode, report))
        print("tidy %s: status %d" % (name, result.returncode), flush=True)


# ---- a small DevTools client over --remote-debugging-pipe ----

class Browser:
    def __init__(self, profile):
        to_child = os.pipe()
        from_child = os.pipe()
        # Well above 4 so that moving them to 3 and 4 in the child overwrites nothing.
        self.child_in = fcntl.fcntl(to_child[0], fcntl.F_DUPFD_CLOEXEC, 20)
        self.child_out = fcntl.fcntl(from_child[1], fcntl.F_DUPFD_CLOEXEC, 20)
        self.write_fd = to_child[1]
        self.read_fd = from_child[0]
        os.close(to_child[0])
        os.close(from_child[1])
        args = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                "--remote-debugging-pipe", "--hide-scrollbars", "--force-device-scale-factor=1", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        child_in, child_out = self.child_in, self.child_out

        def attach_pipe():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        self.process = subprocess.Popen(args, preexec_fn=attach_pipe, close_fds=False,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(self.child_in)
        os.close(self.child_out)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.write_fd)
        os.close(self.read_fd)

    def read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from the browser")
            ready, _, _ = select.select([self.read_fd], [], [], left)
            if ready:
                chunk = os.read(self.read_fd, 1 << 20)
                if not chunk:
                    raise EOFError("the browser ended")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.write_fd, data):]
        deadline = time.monotonic() + TIMEOUT
        while True:
            answer = self.read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_event(self, method, session):
        deadline = time.monotonic() + TIMEOUT
        while True:
            for event in self.events:
                if event.get("method") == method and event.get("sessionId") == session:
                    return event
            self.events.append(self.read_message(deadline))


class Page:
    def __init__(self, browser):
        self.browser = browser
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(domain + ".enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1280, "height": 1600, "deviceScaleFactor": 1, "mobile": False})

    def call(self, method, params=None):
        return self.browser.send(method, params, self.session)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError("evaluate %s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def load(self, url):
        """Loads a page; returns the problems the browser reported while loading it."""
        self.browser.events = []
        self.call("Page.navigate", {"url": url})
        self.browser.wait_event("Page.loadEventFired", self.session)
        # An answer comes after every event sent before it.
        self.evaluate("1")
        return self.problems(url)

    def problems(self, url):
        origin = urllib.parse.urlsplit(url)[:2]
        found = []
        for event in self.browser.events:
            if event.get("sessionId") != self.session:
                continue
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "warning", "assert"):
                found.append("console %s: %s" % (params["type"], [a.get("value") for a in params.get("args", [])]))
            elif method == "Runtime.exceptionThrown":
                found.append("exception: %s" % params.get("exceptionDetails", {}).get("text"))
            elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
                found.append("log: %s %s" % (params["entry"].get("text"), params["entry"].get("url", "")))
            elif method == "Network.loadingFailed":
                found.append("failed request: %s" % params.get("errorText"))
            elif method == "Network.responseReceived" and params["response"]["status"] >= 400:
                found.append("status %d for %s" % (params["response"]["status"], params["response"]["url"]))
            elif method == "Network.requestWillBeSent":
                request = params["request"]["url"]
                if not request.startswith("data:") and urllib.parse.urlsplit(request)[:2] != origin:
                    found.append("request to another host: %s" % request)
        return found


# ---- screenshots ----

def decode_png(data):
    """Pixels of an 8-bit RGB or RGBA PNG as rows of (r, g, b)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    position, idat = 8, b""
    width = height = kind = None
    while position < len(data):
        length = int.from_bytes(data[position:position + 4], "big")
        chunk = data[position + 4:position + 8]
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if chunk == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            assert body[8] == 8, "8 bits per sample"
            kind = body[9]
        elif chunk == b"IDAT":
            idat += body
    size = {2: 3, 6: 4}[kind]
    raw = zlib.decompress(idat)
    stride = width * size
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        method, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - size] if i >= size else 0
            up = previous[i]
            corner = previous[i - size] if i >= size else 0
            if method == 1:
                line[i] = (line[i] + left) & 255
            elif method == 2:
                line[i] = (line[i] + up) & 255
            elif method == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif method == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * size:x * size + 3]) for x in range(width)])
        previous = line
    return rows


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def near(actual, expected, tolerance=24):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


# ---- the checks ----

CONTROL_GLYPHS = ("\u0020\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C"
                  "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")


def check_all_pages(page, base, site):
    """Every page reachable from index.html loads cleanly and its links resolve."""
    seen, waiting = set(), ["index.html"]
    while waiting:
        name = waiting.pop()
        if name in seen:
            continue
        seen.add(name)
        url = base + name
        problems = page.load(url)
        check(not problems, "%s loads cleanly: %s" % (name, problems))
        links = page.evaluate("Array.from(document.querySelectorAll('a[href]')).map(a => a.href)")
        for link in links:
            parts = urllib.parse.urlsplit(link)
            if not check(link.startswith(base), "%s links only within the site: %s" % (name, link)):
                continue
            target = parts.path.lstrip("/")
            check(os.path.isfile(os.path.join(site, target)), "%s: link %s resolves" % (name, link))
            if target.endswith(".html"):
                waiting.append(target)
        check(page.evaluate("document.getElementById('search').hidden === false"),
              "%s shows its search box" % name)
    pages = {name for name in os.listdir(site) if name.endswith(".html")}
    check(pages <= seen, "every page is linked: not reached %s" % sorted(pages - seen))
    print("pages loaded: %s" % sorted(seen), flush=True)


def check_hostile(page, base):
    problems = page.load(base + "d2-1.html")
    check(not problems, "the hostile page loads cleanly: %s" % problems)
    facts = page.evaluate("""JSON.stringify({
        pwned: typeof window.__pwned,
        scripts: Array.from(document.scripts).map(s => s.src),
        foreign: document.querySelectorAll('img, iframe, svg, style, object, embed, main script, ' +
                                           'pre *:not(span):not(a[id^="l"]:not([href]))').length,
        handlers: Array.from(document.querySelectorAll('*')).filter(e =>
            Array.from(e.attributes).some(a => a.name.startsWith('on'))).length,
        javascript: document.querySelectorAll('a[href^="javascript"]').length,
        links: Array.from(document.querySelectorAll('link')).map(l => l.href),
        shown: getComputedStyle(document.body).display,
        text: document.querySelector('pre.screen').textContent,
        title: document.title,
        heading: document.querySelector('h1').textContent})""")
    facts = json.loads(facts)
    check(facts["pwned"] == "undefined", "nothing in the listing ran (window.__pwned is %s)" % facts["pwned"])
    check(facts["scripts"] == [base + "dorik.js"], "the only script is the site's own: %s" % facts["scripts"])
    check(facts["foreign"] == 0, "the listing made no elements of its own (%d found)" % facts["foreign"])
    check(facts["handlers"] == 0, "no element has an event handler attribute")
    check(facts["javascript"] == 0, "no javascript: link")
    check(all(l.startswith(base) or l.startswith("data:") for l in facts["links"]), "links stay on the site")
    check(facts["shown"] != "none", "the listing's style did not hide the page")
    text = facts["text"]
    for literal in ('<script>window.__pwned=1</script>', ' <img src=x onerror="window.__pwned=2">',
                    '<a href="javascript:window.__pwned=3">click</a>', '@X @XZZ @X1 @ @X1"><script>',
                    '</pre></main><script src="https://example.com/x.js"></script>', '&lt;&amp;'):
        check(literal in text, "the listing shows %r as text" % literal)
    controls = "".join(CONTROL_GLYPHS[b] for b in range(32) if b not in (10, 13))
    check("controls:" + controls in text, "bytes 0-31 show as their code page 437 symbols")
    upper = "\u2302" + bytes(range(128, 256)).decode("cp437")
    check("upper:" + upper in text, "bytes 127-255 show as their code page 437 characters")
    check(facts["heading"] == '<b>Bad</b> & "quotes"', "the description is text: %r" % facts["heading"])
    check("<i>Evil</i>" in facts["title"] or "Bad" in facts["title"], "the title is text: %r" % facts["title"])


def check_colours(page, base):
    page.call("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-reduced-motion", "value": "reduce"}]})
    problems = page.load(base + "d1-1.html")
    check(not problems, "the colour page loads cleanly: %s" % problems)
    geometry = json.loads(page.evaluate("""(() => {
        const pre = document.querySelector('pre.screen');
        const box = pre.getBoundingClientRect();
        const walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
        let node = walker.nextNode();
        while (node && node.data.length === 0) node = walker.nextNode();
        const range = document.createRange();
        range.setStart(node, 0);
        range.setEnd(node, 1);
        const cell = range.getBoundingClientRect();
        const blink = document.querySelector('span.k');
        return JSON.stringify({left: box.left, top: box.top, width: box.width, cell: cell.width,
            line: parseFloat(getComputedStyle(pre).lineHeight), lines: pre.textContent.split('\\n'),
            still: getComputedStyle(blink).animationName});
    })()"""))
    cell, line = geometry["cell"], geometry["line"]
    check(abs(geometry["width"] - 80 * cell) < 1.0, "the screen is 80 columns wide (%.2f px for cells of %.3f px)"
          % (geometry["width"], cell))
    check(geometry["lines"][14].startswith("\u2588\u2588\u2588   \u2588\u2588\u2588 end"),
          "row 15 is the colour line: %r" % geometry["lines"][14])
    check(geometry["lines"][0] == "\u2554" + "\u2550" * 77 + "\u2557", "row 1 is the banner's top border")
    check(geometry["still"] == "none", "blinking stops when the reader asks for reduced motion")

    def centre(row, column):
        return geometry["left"] + (column - 0.5) * cell, geometry["top"] + (row - 0.5) * line

    x0, y0 = int(geometry["left"]), int(geometry["top"] + 13 * line)
    clip = {"x": x0, "y": y0, "width": int(42 * cell) + 2, "height": int(2 * line) + 2, "scale": 1}
    shot = page.call("Page.captureScreenshot", {"format": "png", "clip": clip})
    import base64
    pixels = decode_png(base64.b64decode(shot["data"]))
    cells = [(15, 2, "#FFFF55", "a yellow block"), (15, 5, "#0000AA", "a blank on blue"),
             (15, 8, "#FF5555", "a light red block of the blinking code"),
             (14, 16, "#0000AA", "a blank in the banner's colours, which carry to the first entry line"),
             (14, 39, "#000000", "a blank after the entry's code @X0F")]
    for row, column, colour, what in cells:
        x, y = centre(row, column)
        sample = pixels[int(y) - y0][int(x) - x0]
        check(near(sample, hex_colour(colour)), "row %d column %d is %s %s, read %s" % (row, column, what, colour,
                                                                                        "#%02X%02X%02X" % sample))
    page.call("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-reduced-motion", "value": "no-preference"}]})
    check(page.evaluate("getComputedStyle(document.querySelector('span.k')).animationName") == "dorik-blink",
          "a background of 8 or more blinks")


def check_search(page, base):
    problems = page.load(base + "index.html")
    check(not problems, "the index loads cleanly: %s" % problems)

    def search(words, wanted):
        page.evaluate("(() => { const q = document.getElementById('q'); q.value = ''; q.focus(); })()")
        page.call("Input.insertText", {"text": words})
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            hits = page.evaluate("Array.from(document.querySelectorAll('#hits li')).map(li => "
                                 "[li.textContent, li.querySelector('a') ? li.querySelector('a').href : ''])")
            if any(wanted in text for text, _ in hits):
                return hits
            time.sleep(0.05)
        return []

    hits = search("marsupial", "WOMBAT.ZIP")
    check(any("WOMBAT.ZIP" in text and link == base + "d1-2.html#l1" for text, link in hits),
          "searching 'marsupial' finds WOMBAT.ZIP linked to its line on its directory's page: %s" % hits)
    check(not any("OTTER.ZIP" in text for text, _ in hits), "the search leaves out entries without the word")
    check(any("WOMBAT.ZIP" in text and text.endswith("Main Board / Animals") for text, _ in hits),
          "the hit names its conference and directory: %s" % hits)
    hits = search("pwned", "EVIL.ZIP")
    check(any("<script>window.__pwned=1</script>" in text for text, _ in hits),
          "a hostile description is found and shown as text: %s" % hits)
    check(any(text.endswith('<i>Evil</i> / <b>Bad</b> & "quotes"') for text, _ in hits),
          "the hit of a later directory names that directory, as text: %s" % hits)
    check(page.evaluate("typeof window.__pwned") == "undefined", "search results run nothing")
    problems = page.problems(base + "index.html")
    check(not problems, "searching reports no problem: %s" % problems)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def run_browser(site, work):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(QuietHandler, directory=site))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    base = "http://127.0.0.1:%d/" % server.server_address[1]
    browser = Browser(os.path.join(work, "profile"))
    try:
        page = Page(browser)
        check_all_pages(page, base, site)
        check_hostile(page, base)
        check_colours(page, base)
        check_search(page, base)
    finally:
        browser.close()
        server.shutdown()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("browser", "tidy"):
        print(__doc__)
        return 2
    mode, program = sys.argv[1], sys.argv[2]
    needed = "chromium" if mode == "browser" else "tidy"
    if shutil.which(needed) is None:
        print("%s is not installed: skipped" % needed)
        return SKIP
    with tempfile.TemporaryDirectory(prefix="dorik-web-") as work:
        site = write_sample(program, work)
        if mode == "tidy":
            run_tidy(site)
        else:
            run_browser(site, work)
    if failures:
        print("some checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
