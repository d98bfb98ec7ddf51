#!/usr/bin/env python3
"""Checks the web pages in a real browser and with an HTML validator.

    browser_test.py browser SAMPLE_PROGRAM
    browser_test.py tidy SAMPLE_PROGRAM
    browser_test.py large DORIK GENERATOR

SAMPLE_PROGRAM writes a small site (tests/web/SampleSite.cpp). "browser"
serves it over HTTP on the loopback address and drives headless Chromium
through its DevTools pipe: every page loads with no console error and no
failed request, every link resolves, the hostile listing runs nothing and
shows as text, colours read back from a screenshot at known cells, and the
search finds entries by the words of names, descriptions and directory
titles, pages its hits, keeps its query in the address and leads to the
entry's line; long directories go on in linked pages; at 390 pixels nothing
is cut off and every text outside the listings has a contrast of 4.5:1;
from the disk the page says what the search needs. "tidy" runs `tidy -e -q`
over every page. "large" generates a board of 54 MB (bench/GenerateBoard),
runs DORIK on it with the site, checks the search index against a sample of
its entries and measures queries in the browser with the processor slowed
four times (the bytes of index each fetches, at most about 1 MB, and the
time to its first hits). Each exits 77 (skipped) when its program is not
installed.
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


def wait_for(page, expression, what):
    """Polls `expression` in the page until it is truthy; returns its value."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        value = page.evaluate(expression)
        if value:
            return value
        time.sleep(0.05)
    check(False, "waited in vain for " + what)
    return None


HITS = ("Array.from(document.querySelectorAll('#hits li')).map(li => "
        "[li.textContent, li.querySelector('a') ? li.querySelector('a').href : ''])")


def search(page, words, wanted):
    """Types `words` into the search box; returns the hits once one holds `wanted`."""
    page.evaluate("(() => { const q = document.getElementById('q'); q.value = ''; q.focus(); })()")
    page.call("Input.insertText", {"text": words})
    # The search of these words has run: its query is in the address, its note is out.
    done = ("location.search === '?q=' + encodeURIComponent(%s) && "
            "document.getElementById('note').textContent !== 'Searching\u2026'") % json.dumps(words)
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if page.evaluate(done):
            hits = page.evaluate(HITS)
            if any(wanted in text for text, _ in hits):
                return hits
        time.sleep(0.05)
    return []


def note(page):
    return page.evaluate("document.getElementById('note').textContent")


def check_search(page, base):
    problems = page.load(base + "index.html")
    check(not problems, "the index loads cleanly: %s" % problems)

    hits = search(page, "marsupial", "WOMBAT.ZIP")
    check(any("WOMBAT.ZIP" in text and link == base + "d1-2.html#l1" for text, link in hits),
          "searching 'marsupial' finds WOMBAT.ZIP linked to its line on its directory's page: %s" % hits)
    check(not any("OTTER.ZIP" in text for text, _ in hits), "the search leaves out entries without the word")
    check(any("WOMBAT.ZIP" in text and text.endswith("Main Board / Animals") for text, _ in hits),
          "the hit names its conference and directory: %s" % hits)
    check(page.evaluate("location.search") == "?q=marsupial", "the query is in the address: %s"
          % page.evaluate("location.search"))
    hits = search(page, "pwned", "EVIL.ZIP")
    check(any("<script>window.__pwned=1</script>" in text for text, _ in hits),
          "a hostile description is found and shown as text: %s" % hits)
    check(any(text.endswith('<i>Evil</i> / <b>Bad</b> & "quotes"') for text, _ in hits),
          "the hit of a later directory names that directory, as text: %s" % hits)
    check(page.evaluate("typeof window.__pwned") == "undefined", "search results run nothing")

    # A directory's title is searched; several words narrow; a word's start finds it.
    hits = search(page, "animals", "OTTER.ZIP")
    check(sorted(text.split()[0] for text, _ in hits) == ["OTTER.ZIP", "WOMBAT.ZIP"],
          "the title 'Animals' finds both entries of its directory: %s" % hits)
    hits = search(page, "river animals", "OTTER.ZIP")
    check([text.split()[0] for text, _ in hits] == ["OTTER.ZIP"], "two words narrow the hits: %s" % hits)
    hits = search(page, "marsu", "WOMBAT.ZIP")
    check(len(hits) == 1, "the start of a word finds it: %s" % hits)

    # Pages of hits, each in the address, the back button between them.
    search(page, "paging", "F0001.ZIP")
    check(note(page).startswith("Entries 1 to 20 of 2100"), "the first page of hits: %r" % note(page))
    page.evaluate("Array.from(document.querySelectorAll('#hits button')).find(b => b.textContent.startsWith('Next')).click()")
    wait_for(page, "document.querySelector('#hits li') && document.querySelector('#hits li').textContent.startsWith('F0021.ZIP')",
             "the second page of hits")
    check(note(page).startswith("Entries 21 to 40 of 2100"), "the second page of hits: %r" % note(page))
    check(page.evaluate("location.search") == "?q=paging&p=2", "the page of hits is in the address: %s"
          % page.evaluate("location.search"))
    page.evaluate("history.back()")
    wait_for(page, "document.querySelector('#hits li') && document.querySelector('#hits li').textContent.startsWith('F0001.ZIP')",
             "the first page of hits again after going back")

    # A hit on the second page of a long directory lands on its line.
    hits = search(page, "f2050", "F2050.ZIP")
    check([link for _, link in hits] == [base + "d1-3-2.html#l2050"], "F2050.ZIP is on the second page: %s" % hits)
    problems = page.problems(base + "index.html")
    check(not problems, "searching reports no problem: %s" % problems)
    for link, name in ((base + "d1-3-2.html#l2050", "F2050.ZIP"), (base + "d1-2.html#l1", "WOMBAT.ZIP")):
        page.load(link)
        landed = page.evaluate("(() => { const t = document.querySelector(':target'); if (!t) return null; "
                               "const r = t.getBoundingClientRect(); return [t.textContent, r.top >= 0 && r.top < innerHeight]; })()")
        check(landed is not None and landed[0] == name and landed[1],
              "%s lands on the line of %s, in view: %s" % (link, name, landed))

    # A query in the address is searched at once, and comes back with the back button.
    page.load(base + "index.html?q=otters")
    hits = wait_for(page, HITS, "the hits of ?q=otters")
    check(hits and hits[0][0].startswith("OTTER.ZIP"), "?q=otters shows OTTER.ZIP: %s" % hits)
    check(page.evaluate("document.getElementById('q').value") == "otters", "the box shows the query")
    page.evaluate("document.querySelector('#hits a').click()")
    wait_for(page, "location.pathname.endsWith('/d1-2.html')", "the hit's page")
    page.browser.events = []
    page.evaluate("history.back()")
    hits = wait_for(page, "location.pathname.endsWith('/index.html') && " + HITS + ".length > 0 && " + HITS,
                    "the hits again after going back")
    check(hits and hits[0][0].startswith("OTTER.ZIP"), "back from a hit, the search is there again: %s" % hits)


def check_long_pages(page, base):
    """A directory longer than a page goes on in numbered pages linked both ways."""
    page.load(base + "d1-3.html")
    links = page.evaluate("Array.from(document.querySelectorAll('nav.pages a')).map(a => [a.rel, a.href])")
    check(links == [["next", base + "d1-3-2.html"]], "the first page links the next: %s" % links)
    page.load(base + "d1-3-2.html")
    links = page.evaluate("Array.from(document.querySelectorAll('nav.pages a')).map(a => [a.rel, a.href])")
    check(["prev", base + "d1-3.html"] in links and all(rel != "next" for rel, _ in links),
          "the last page links back only: %s" % links)
    lines = page.evaluate("document.querySelector('pre.screen').textContent.split('\\n').length")
    check(100 < lines < 200, "the second page holds the rest of the lines (%s)" % lines)


# Every element inside the viewport's width, but what lies in a box that
# scrolls on its own (the listing's screen, a wide table).
FITS = """(() => {
    const width = document.documentElement.clientWidth;
    const scrolls = e => { for (let p = e.parentElement; p; p = p.parentElement) {
        const s = getComputedStyle(p).overflowX; if (s === 'auto' || s === 'scroll') return p; } return null; };
    const out = [];
    for (const e of document.body.querySelectorAll('*')) {
        const box = scrolls(e);
        const r = e.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        if (box) { const b = box.getBoundingClientRect(); if (b.right > width + 0.5 || b.left < -0.5) out.push('box of ' + e.tagName); continue; }
        if (r.right > width + 0.5 || r.left < -0.5) out.push(e.tagName + (e.id ? '#' + e.id : '') + ' ' + Math.round(r.left) + '-' + Math.round(r.right));
    }
    return JSON.stringify({width: width, scroll: document.documentElement.scrollWidth, out: out.slice(0, 5)});
})()"""

# The contrast of every text outside the listing's screen with the colour
# behind it (WCAG 2 relative luminance).
CONTRAST = """(() => {
    const rgb = c => { const m = c.match(/[\\d.]+/g).map(Number); return m.length > 3 ? m : m.concat([1]); };
    const lum = c => { const v = c.slice(0, 3).map(x => { x /= 255; return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); });
        return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; };
    const behind = e => { for (; e; e = e.parentElement) { const b = rgb(getComputedStyle(e).backgroundColor); if (b[3] > 0) return b; }
        return [255, 255, 255, 1]; };
    const low = [];
    let count = 0;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const e = n.parentElement;
        if (!n.data.trim() || e.closest('pre.screen') || e.closest('[hidden]')) continue;
        const style = getComputedStyle(e);
        if (style.display === 'none' || style.visibility === 'hidden') continue;
        count++;
        const a = lum(rgb(style.color)), b = lum(behind(e));
        const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
        if (ratio < 4.5) low.push([n.data.trim().slice(0, 30), style.color, ratio.toFixed(2)]);
    }
    const input = document.getElementById('q');
    if (input) {
        const p = getComputedStyle(input, '::placeholder');
        const a = lum(rgb(p.color)), b = lum(behind(input));
        const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
        count++;
        if (ratio < 4.5) low.push(['placeholder', p.color, ratio.toFixed(2)]);
    }
    return JSON.stringify({count: count, low: low});
})()"""


def check_phone_and_contrast(page, base, site):
    page.call("Emulation.setDeviceMetricsOverride", {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    try:
        pages = sorted(name for name in os.listdir(site) if name.endswith(".html"))
        for name in pages:
            page.load(base + name + ("?q=animals" if name == "index.html" else ""))
            if name == "index.html":
                wait_for(page, "document.querySelectorAll('#hits li').length > 0", "hits on the phone")
            fits = json.loads(page.evaluate(FITS))
            check(fits["width"] == 390 and fits["scroll"] <= 390 and not fits["out"],
                  "%s fits a 390-pixel screen: %s" % (name, fits))
            contrast = json.loads(page.evaluate(CONTRAST))
            check(contrast["count"] > 0 and not contrast["low"],
                  "%s: every text outside the listing has a contrast of 4.5:1 or more: %s" % (name, contrast))
        print("phone and contrast: %d pages" % len(pages), flush=True)
    finally:
        page.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1280, "height": 1600, "deviceScaleFactor": 1, "mobile": False})


def check_from_disk(page, site):
    page.browser.events = []
    page.call("Page.navigate", {"url": "file://" + os.path.join(site, "index.html")})
    page.browser.wait_event("Page.loadEventFired", page.session)
    said = page.evaluate("document.getElementById('note').textContent")
    check("web server" in said, "opened from the disk, the page says the search needs a web server: %r" % said)
    check(page.evaluate("document.querySelectorAll('main a[href]').length") > 0, "the page's links are there")


# ---- a large board: what a query costs ----

LAST_DIGITS = "0123456789abcdefghijklmnopqrstuv"
MORE_DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ-_.~()"


def decode_postings(text):
    """The entry numbers of a word's postings (see writers/SearchIndex.h)."""
    numbers, value = [], 0
    for c in text:
        if c in LAST_DIGITS:
            numbers.append(value * 32 + LAST_DIGITS.index(c))
            value = 0
        else:
            value = value * 32 + MORE_DIGITS.index(c)
    found, end, at = set(), 0, 0
    while at < len(numbers):
        head = numbers[at]
        at += 1
        count = 1
        if head % 2:
            count = numbers[at] + 2
            at += 1
        start = end + head // 2
        end = start + count
        found.update(range(start, end))
    return found


def check_large_index(site):
    """Every word of a sample of entries leads back to them through the shards."""
    import random
    import re
    search_folder = os.path.join(site, "search")
    with open(os.path.join(search_folder, "index.json")) as f:
        manifest = json.load(f)
    firsts = manifest["shards"][0::3]
    froms = manifest["shards"][2::3]
    chunk, entries = manifest["chunk"], manifest["entries"]
    rng = random.Random(7)
    shards = {}

    def shard_words(shard):
        if shard not in shards:
            with open(os.path.join(search_folder, "w%d.json" % shard)) as f:
                part = json.load(f)
            shards[shard] = dict(zip(part[0::2], part[1::2]))
        return shards[shard]

    def postings(word):
        import bisect
        # The last shard that may hold the word, and those before it that it goes on from.
        shard = bisect.bisect_right(firsts, word) - 1
        found = decode_postings(shard_words(shard).get(word, ""))
        while shard > 0 and firsts[shard] == word and froms[shard] > 0:
            piece = found
            shard -= 1
            found = decode_postings(shard_words(shard).get(word, ""))
            check(not found or max(found) < froms[shard + 1] <= min(piece),
                  "the pieces of %r meet at entry %d" % (word, froms[shard + 1]))
            found |= piece
        return found

    checked = 0
    for number in rng.sample(range(entries), 200):
        with open(os.path.join(search_folder, "e%d.json" % (number // chunk))) as f:
            part = json.load(f)
        entry = part["e"][number % chunk]
        title = part["d"][entry[4]][1]
        for word in re.findall(r"[a-z0-9]+", (entry[0] + " " + title).lower()):
            checked += 1
            check(number in postings(word[:24]), "entry %d (%s) is among the postings of %r" % (number, entry[0], word))
    continued = sum(1 for f in froms if f > 0)
    print("large board: %d words of 200 entries found through %d shards; %d of %d shards go on with a word's postings,"
          " the largest %d bytes" % (checked, len(shards), continued, len(firsts), max(manifest["shards"][1::3])),
          flush=True)
    check(continued > 0, "the common words' postings go on over several shards")


MEASURE = """(() => {
    window.__took = null;
    const q = document.getElementById('q'), note = document.getElementById('note');
    const list = document.querySelector('#hits ol');
    q.value = %s;
    const start = performance.now();
    const seen = new MutationObserver(() => {
        if (window.__took === null && (list.children.length > 0 || note.textContent.startsWith('No entry'))) {
            window.__took = performance.now() - start;
            seen.disconnect();
        }
    });
    seen.observe(list, {childList: true});
    seen.observe(note, {childList: true, characterData: true, subtree: true});
    q.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));
})()"""


# As a caller searches: the box is given the focus, the words are typed
# (at least a third of a second for two words), then Enter.
FOCUS = "document.getElementById('q').focus()"


def measure_query(page, base, words, typed=False):
    """Loads the index page afresh and runs one query with the processor slowed
    four times: the milliseconds from Enter to its first hits, the bytes of
    the search index it fetched, and the hits. `typed`: the box had the focus
    a third of a second before Enter, as when a caller types the words;
    otherwise Enter comes with nothing asked of the index before."""
    page.load(base + "index.html")
    page.browser.events = []
    page.call("Emulation.setCPUThrottlingRate", {"rate": 4})
    try:
        if typed:
            page.evaluate(FOCUS)
            time.sleep(0.35)
        page.evaluate(MEASURE % json.dumps(words))
        took = wait_for(page, "window.__took", "the first hits of %r" % words)
    finally:
        page.call("Emulation.setCPUThrottlingRate", {"rate": 1})
    page.evaluate("1")
    urls, fetched = {}, 0
    for event in page.browser.events:
        params = event.get("params", {})
        if event.get("method") == "Network.requestWillBeSent":
            urls[params["requestId"]] = params["request"]["url"]
        elif event.get("method") == "Network.loadingFinished" and "/search/" in urls.get(params["requestId"], ""):
            fetched += params["encodedDataLength"]
    hits = page.evaluate(HITS)
    return took, fetched, len([u for u in urls.values() if "/search/" in u]), hits


def digits(value):
    """A number of the postings (see writers/SearchIndex.h)."""
    text = LAST_DIGITS[value % 32]
    value //= 32
    while value > 0:
        text = MORE_DIGITS[value % 32] + text
        value //= 32
    return text


def write_wide_index(site):
    """A copy of the index page over an index made here: two common words in
    40 shards each ("alpha" the even entries, "beta" the odd ones, so that
    no entry holds both) and a rare one ("gamma", one even entry)."""
    folder = os.path.join(site, "wide")
    os.makedirs(os.path.join(folder, "search"))
    for name in ("index.html", "dorik.js", "dorik.css"):
        shutil.copy(os.path.join(site, name), folder)
    entries, span, pieces, rare = 2000000, 50000, 40, 1000000
    manifest, shard = [], 0
    for word, first in (("alpha", 0), ("beta", 1)):
        for k in range(pieces):
            start = k * span + first
            text = json.dumps([word, digits(start * 2) + "2" * (span // 2 - 1)])
            with open(os.path.join(folder, "search", "w%d.json" % shard), "w") as f:
                f.write(text)
            manifest += [word, len(text), start if k > 0 else 0]
            shard += 1
    text = json.dumps(["gamma", digits(rare * 2)])
    with open(os.path.join(folder, "search", "w%d.json" % shard), "w") as f:
        f.write(text)
    manifest += ["gamma", len(text), 0]
    with open(os.path.join(folder, "search", "index.json"), "w") as f:
        json.dump({"entries": entries, "chunk": 128, "shards": manifest}, f)
    for chunk in (0, rare // 128):
        numbers = range(chunk * 128, chunk * 128 + 128)
        with open(os.path.join(folder, "search", "e%d.json" % chunk), "w") as f:
            json.dump({"d": [["Main Board", "Wide", "d1-1"]],
                       "e": [["E%d.ZIP" % n, 1, "12-24-26", "entry %d" % n, 0, 1, n] for n in numbers]}, f)


def shard_requests(page):
    return page.evaluate("performance.getEntriesByType('resource').filter(e => /search\\/w/.test(e.name)).length")


def check_wide_index(page, base, site):
    """A common word is read a shard at a time, only as far as the page needs;
    a query that finds nothing within its bytes says how far it searched."""
    write_wide_index(site)
    page.load(base + "wide/index.html")
    hits = search(page, "alpha", "E0.ZIP")
    check([text.split(" ")[0] for text, _ in hits] == ["E%d.ZIP" % (2 * n) for n in range(20)],
          "'alpha' shows the first twenty even entries: %s" % [text for text, _ in hits][:3])
    check(note(page) == "Entries 1 to 20 of more than 20.", "the note tells more follow: %r" % note(page))
    # Its first shard, and its last, which may hold other words it starts.
    check(shard_requests(page) == 2, "'alpha' reads its first and last shards only (%d)" % shard_requests(page))

    page.load(base + "wide/index.html")
    hits = search(page, "gamma alpha", "E1000000.ZIP")
    check([text.split(" ")[0] for text, _ in hits] == ["E1000000.ZIP"], "'gamma alpha' finds its one entry: %s" % hits)
    check(note(page) == "1 entry found.", "the search of 'gamma alpha' is complete: %r" % note(page))
    check(shard_requests(page) == 4, "of the shards between alpha's first and last only the one that may hold "
          "gamma's entry is read (%d shards)" % shard_requests(page))

    page.load(base + "wide/index.html")
    page.evaluate("(() => { const q = document.getElementById('q'); q.value = 'alpha beta'; "
                  "q.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); })()")
    first = wait_for(page, "(() => { const t = document.getElementById('note').textContent; "
                     "return t.startsWith('No entry found in the first') ? t : ''; })()", "a search cut short")
    read = shard_requests(page)
    check(0 < read < 2 * 40, "'alpha beta' stops before it reads every shard (%d of 80): %r" % (read, first))
    further = "Array.from(document.querySelectorAll('#hits button')).map(b => b.textContent)"
    check(page.evaluate(further) == ["Search further"], "it offers to search further: %s" % page.evaluate(further))
    for _ in range(10):
        if note(page) == "No entry found.":
            break
        page.evaluate("document.querySelector('#hits button').click()")
        wait_for(page, "document.getElementById('note').textContent !== 'Searching\u2026' && "
                 "document.getElementById('note').textContent !== %s" % json.dumps(note(page)), "the search further")
    check(note(page) == "No entry found.", "searching further ends the search: %r" % note(page))
    check(shard_requests(page) == 80, "at the end every shard was read once (%d)" % shard_requests(page))


def run_large(dorik, generator, work):
    board = os.path.join(work, "board")
    started = time.monotonic()
    subprocess.run([generator, "--out", board, "--bytes", str(54 * 1000 * 1000), "--main-dirs", "110",
                    "--other-dirs", "160", "--conferences", "8", "--shared", "0.1", "--seed", "7"],
                   check=True, timeout=TIMEOUT, stdout=subprocess.DEVNULL)
    listing_bytes = sum(os.path.getsize(os.path.join(root, name))
                        for folder in ("DIRS", "UPLOADS") for root, _, names in os.walk(os.path.join(board, folder))
                        for name in names)
    run = subprocess.run([dorik, "-q", "--web", "site", "--new-files", "4000"], cwd=board, timeout=600,
                         capture_output=True, text=True)
    check(run.returncode == 0, "the run with the site ends with status 0: %d %s" % (run.returncode, run.stderr[-500:]))
    site = os.path.join(board, "site")
    site_bytes = sum(os.path.getsize(os.path.join(root, name)) for root, _, names in os.walk(site) for name in names)
    pages = [name for name in os.listdir(site) if name.endswith(".html")]
    largest = max(os.path.getsize(os.path.join(site, name)) for name in pages)
    print("large board: %.1f MB of listings, site %.1f MB (%.2f bytes per listing byte), %d pages, the largest %d bytes,"
          " %.1f s to make" % (listing_bytes / 1e6, site_bytes / 1e6, site_bytes / listing_bytes, len(pages), largest,
                               time.monotonic() - started), flush=True)
    check(listing_bytes >= 50 * 1000 * 1000, "the board holds at least 50 MB of listings")
    check(largest <= 1024 * 1024, "no page is over 1 MB (the largest: %d bytes)" % largest)
    check_large_index(site)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=site))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    base = "http://127.0.0.1:%d/" % server.server_address[1]
    browser = Browser(os.path.join(work, "profile"))
    try:
        page = Page(browser)
        page.call("Network.setCacheDisabled", {"cacheDisabled": True})
        # Two common words, a common and a rare one, a word's start, a directory's words.
        for words in ("graphics unpack", "memory shareware", "pascal tutorial source", "compiler regist",
                      "d5xdnt lzh", "the and"):
            took, fetched, requests, hits = measure_query(page, base, words)
            typed, _, _, _ = measure_query(page, base, words, typed=True)
            print("query %-24r first hits in %7.1f ms (processor slowed 4 times; %7.1f ms when typed into the box),"
                  " %7d bytes of index in %2d requests, %d hits shown" % (
                      words, took or -1, typed or -1, fetched, requests, len(hits)), flush=True)
            check(fetched <= 1100 * 1000, "the query %r fetches at most about 1 MB of index (%d bytes)" % (words, fetched))
            check(took is not None and took < 5000, "the query %r shows its first hits (%s ms)" % (words, took))
            check(len(hits) > 0, "the query %r finds entries" % words)
    finally:
        browser.close()
        server.shutdown()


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
        check_long_pages(page, base)
        check_phone_and_contrast(page, base, site)
        check_from_disk(page, site)
        check_wide_index(page, base, site)
    finally:
        browser.close()
        server.shutdown()


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("browser", "tidy", "large") or \
            (sys.argv[1] == "large") != (len(sys.argv) == 4):
        print(__doc__)
        return 2
    mode = sys.argv[1]
    needed = "tidy" if mode == "tidy" else "chromium"
    if shutil.which(needed) is None:
        print("%s is not installed: skipped" % needed)
        return SKIP
    with tempfile.TemporaryDirectory(prefix="dorik-web-") as work:
        if mode == "large":
            run_large(sys.argv[2], sys.argv[3], work)
        else:
            site = write_sample(sys.argv[2], work)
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
