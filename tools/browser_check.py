#!/usr/bin/env python3
"""Browser test of the shipped pages, and the README's screenshots.

Starts `orvelle --demo` over a copy of web/ on 127.0.0.1, drives Debian's headless Chromium
through chromedriver's WebDriver protocol (standard library only), opens the RS232 terminal,
opens the simulated device, sends text and hex and waits for the device's replies on the page,
unplugs the device and watches the page wait for it. Then it opens the live console while every
viewer seat is taken, and waits for it to get in once one is free and to fill its view and plot.
Every shipped page is judged by axe-core (rules A, AA and best practice) in the browser, in the
states a user sees, and by the Nu HTML checker as served (both installed by setup-browser.sh).
With --screenshots DIR it also saves DIR/terminal.png, DIR/help.png and DIR/console.png.

  tools/browser_check.py --orvelle build/release/src/cli/orvelle [--screenshots docs]

Every wait is bounded; the whole run is stopped after RUN_LIMIT seconds.
"""
import argparse
import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # the W3C key of an element reference
RUN_LIMIT = 480   # seconds for everything
WAIT_LIMIT = 20   # seconds for any one thing to show up
REQUEST_LIMIT = 30
VNU_LIMIT = 180   # seconds for the HTML checker's run over every page
TOOLS = os.path.join(ROOT, "build", "browser-tools", "node_modules")
AXE = os.path.join(TOOLS, "axe-core", "axe.min.js")
VNU = os.path.join(TOOLS, "vnu-jar", "build", "dist", "vnu.jar")
AXE_RULES = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"]
VIEWER_SEATS = 8  # live-traffic viewers the server admits from one address (the browser's too)
LONG_HEX = 1000     # bytes of one hex send: the terminal posts it as a form
PANE_LINES = 10000  # lines the terminal's text pane keeps at least
GONE = "Device gone \u2014 waiting for it to come back"


class Failure(Exception):
    pass


def wait_for(what, probe, limit=WAIT_LIMIT):
    """Calls probe until it returns something true; its value, or Failure after `limit`."""
    deadline = time.monotonic() + limit
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(0.1)
    raise Failure(f"timed out waiting for {what} (last seen: {last!r})")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=REQUEST_LIMIT) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise Failure(f"{method} {path}: {error.code} {error.read()[:500]!r}") from None

    def ready(self):
        try:
            return (self.call("GET", "/status") or {}).get("ready")
        except (OSError, Failure):
            return False

    def start(self, width, height):
        options = {"binary": CHROMIUM,
                   "args": ["--headless=new", "--no-sandbox", "--disable-gpu",
                            "--disable-dev-shm-usage", "--hide-scrollbars",
                            f"--window-size={width},{height}"]}
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:chromeOptions": options}}})
        self.session = value["sessionId"]

    def s(self, path):
        return f"/session/{self.session}{path}"

    def open(self, url):
        self.call("POST", self.s("/url"), {"url": url})

    def find(self, css):
        value = self.call("POST", self.s("/element"), {"using": "css selector", "value": css})
        if not isinstance(value, dict) or ELEMENT not in value:
            raise Failure(f"no element {css}: {value!r}")
        return value[ELEMENT]

    def click(self, css):
        self.call("POST", self.s(f"/element/{self.find(css)}/click"), {})

    def type(self, css, text):
        element = self.find(css)
        self.call("POST", self.s(f"/element/{element}/clear"), {})
        self.call("POST", self.s(f"/element/{element}/value"), {"text": text})

    def enabled(self, css):
        return self.call("GET", self.s(f"/element/{self.find(css)}/enabled"))

    def text(self, css):
        return self.call("GET", self.s(f"/element/{self.find(css)}/text"))

    def value(self, css):
        return self.call("GET", self.s(f"/element/{self.find(css)}/property/value"))

    def run(self, script):
        return self.call("POST", self.s("/execute/sync"), {"script": script, "args": []})

    def run_async(self, script):
        """Runs `script` with its last argument as the callback that ends it."""
        return self.call("POST", self.s("/execute/async"), {"script": script, "args": []})

    def window(self, width, height):
        self.call("POST", self.s("/window/rect"), {"width": width, "height": height})

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.call("GET", self.s("/screenshot"))))

    def quit(self):
        if self.session:
            try:
                self.call("DELETE", self.s(""))
            except (OSError, Failure):
                pass


def start_server(orvelle, home):
    shutil.copytree(os.path.join(ROOT, "web"), os.path.join(home, "web"))
    log = open(os.path.join(home, "server.log"), "w+")
    process = subprocess.Popen([orvelle, "--home", home, "--port", "0", "--bind",
                                "127.0.0.1", "--demo"], stdout=log, stderr=subprocess.STDOUT)

    def read_log():
        with open(log.name) as f:
            text = f.read()
        if process.poll() is not None:
            raise Failure("orvelle ended early:\n" + text)
        marker = "Listening for HTTP connections on 127.0.0.1:"
        if marker in text and "Demo device" in text:
            port = int(text.split(marker, 1)[1].split(".", 1)[0])
            device = text.split("Demo device (a simulated instrument) on ", 1)[1].split(";")[0]
            return port, device
        return None

    port, device = wait_for("the demo server", read_log)
    return process, log, port, device


def pick(driver, css, value):
    """Sets a form field as a user's choice would, change event included."""
    driver.run(f"const f = document.querySelector({json.dumps(css)}); f.value = {json.dumps(value)};"
               " f.dispatchEvent(new Event('change'));")


def term_page(base, page, **params):
    """Calls one of the terminal's script pages directly, as the terminal page would; a long
    request goes as a form."""
    form = urllib.parse.urlencode(params)
    url, data = (f"{base}/term/{page}?" + form, None) if len(form) < 1024 else \
        (f"{base}/term/{page}", form.encode())
    with urllib.request.urlopen(url, data=data, timeout=REQUEST_LIMIT) as response:
        return response.read().decode("utf-8", "replace")


def shipped_pages():
    """The request paths of the shipped pages; term/ holds the terminal's calls, not pages."""
    pages = []
    web = os.path.join(ROOT, "web")
    for folder, _, files in os.walk(web):
        for name in files:
            path = "/" + os.path.relpath(os.path.join(folder, name), web).replace(os.sep, "/")
            if name.endswith((".html", ".ovs")) and not path.startswith("/term/"):
                pages.append(path)
    return sorted(pages)


def axe_findings(driver, state):
    """axe-core's violations on the page as it is now, one line each."""
    with open(AXE) as f:
        driver.run(f.read() + "\nreturn typeof axe;")
    found = driver.run_async(
        "const done = arguments[arguments.length - 1];"
        f"axe.run(document, {{runOnly: {{type: 'tag', values: {json.dumps(AXE_RULES)}}},"
        " resultTypes: ['violations']})"
        ".then((r) => done(r.violations.map((v) => v.id + ' (' + v.impact + '): ' +"
        "  v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', '))))"
        ".catch((e) => done(['axe did not run: ' + e]));")
    return [f"{state}: {line}" for line in found]


def typed_at_end(driver, css):
    return driver.run(f"const t = document.querySelector({json.dumps(css)});"
                      " return [t.selectionStart, t.selectionEnd, t.value.length];")


def sent_hex(driver):
    return driver.run("return [...document.querySelectorAll('#rx-hex .tx')]"
                      ".map(e => e.textContent.trim())")


def check_terminal(driver, base, device, screenshots, findings):
    """One newcomer's path: the closed indicator and greyed buttons, an open with chosen
    settings, the sent echo, hex sent exactly as written whatever the line end, control bytes
    made visible, the Send field selected on a click, failed opens named as typed that keep the
    open port, and the choices, the open port and the sent lines still there after a reload."""
    driver.open(base + "/terminal.ovs")
    driver.run("localStorage.clear()")
    driver.open(base + "/terminal.ovs")
    selected = driver.value("#port")
    if selected != device:
        raise Failure(f"the terminal selected {selected!r}, not the demo device {device!r}")
    if not driver.text("#indicator").startswith("Closed") or driver.enabled("#send"):
        raise Failure(f"closed port, but the indicator says {driver.text('#indicator')!r} "
                      "or Send is not greyed")
    findings += axe_findings(driver, "terminal, closed")
    pick(driver, "#baud", "115200")
    pick(driver, "#eol", "crlf")
    driver.click("#open")
    wait_for("the port to open", lambda: driver.text("#indicator").startswith(
        f"Connected: {device} \u2014 115200 8N1"))
    if not driver.enabled("#send"):
        raise Failure("Send stayed greyed with the port open")

    driver.type("#text", "*IDN?")
    driver.click("#send")
    wait_for("the device's identity on the page",
             lambda: "ORVELLE,SIMULATOR" in driver.text("#rx-text"))
    wait_for("the identity in hex", lambda: "4F 52 56 45 4C 4C 45" in driver.text("#rx-hex"))
    sent = driver.run("return [...document.querySelectorAll('#rx-text .tx')]"
                      ".map(e => [e.textContent, getComputedStyle(e).color])")
    pane_colour = driver.run("return getComputedStyle(document.getElementById('rx-text')).color")
    if not sent or sent[0][0].strip() != "> *IDN?" or sent[0][1] == pane_colour:
        raise Failure(f"the sent line is not echoed apart: {sent!r} (pane colour {pane_colour})")
    wait_for("the line end in the echo of the bytes", lambda: "> 2A 49 44 4E 3F 0D 0A" in sent_hex(driver))

    # Hex: the bytes written and nothing more, though the line end says CR LF.
    driver.click("#hex")
    if driver.enabled("#eol"):
        raise Failure("the line end is not greyed in hex mode")
    driver.type("#text", "zz 4")
    driver.click("#send")
    wait_for("the first bad hex token named", lambda: '"zz" (piece 1 of 2)' in driver.text("#message"))
    driver.type("#text", "0x41 01,42 0D")  # A, SOH, B and CR, written three ways
    driver.click("#send")
    wait_for("exactly the bytes written in the echo", lambda: "> 41 01 42 0D" in sent_hex(driver))
    wait_for("the control byte shown readably", lambda: "A<01>B" in driver.text("#rx-text"))
    driver.type("#text", "50494E47 0D")  # PING and CR
    driver.click("#send")
    wait_for("PONG", lambda: "PONG" in driver.text("#rx-text"))
    wait_for("the message line to clear", lambda: driver.text("#message") == "")
    echoed = sent_hex(driver)
    if "> 41 01 42 0D" not in echoed or "> 50 49 4E 47 0D" not in echoed:
        raise Failure(f"hex sends went out with more than was written: {echoed!r}")
    driver.type("#text", "5A" * LONG_HEX + "0D")  # long enough to go as a form
    driver.click("#send")
    wait_for("a long hex line echoed by the device", lambda: "Z" * LONG_HEX in driver.text("#rx-text"))
    driver.click("#hex")

    # A click into the Send field selects the last command, so typing replaces it.
    driver.click("h1")
    driver.click("#text")
    at = typed_at_end(driver, "#text")
    if at[0] != 0 or at[1] != at[2] or at[2] == 0:
        raise Failure(f"the Send field's text is not selected on a click: {at!r}")

    other = "/dev/ttyORVELLE7"
    driver.type("#custom", other)
    if driver.value("#port") != "":
        raise Failure("typing another port did not choose it")
    driver.click("#open")
    wait_for("the failed open to be reported", lambda: f"Not opened: {other}" in driver.text("#message"))
    message = driver.text("#message")
    if f"Still connected to {device}" not in message or \
            not driver.text("#indicator").startswith(f"Connected: {device}"):
        raise Failure(f"a failed open lost the open port: {message!r}")
    driver.type("#text", "hello from the browser")
    driver.click("#send")
    wait_for("the echo", lambda: "hello from the browser" in driver.text("#rx-text").split("> ")[-1])
    findings += axe_findings(driver, "terminal, open with traffic")
    if screenshots:
        driver.run("window.scrollTo(0, 0)")
        driver.screenshot(os.path.join(screenshots, "terminal.png"))

    driver.open(base + "/terminal.ovs")
    remembered = [driver.value(css) for css in ("#baud", "#eol", "#port")]
    if remembered != ["115200", "crlf", device]:
        raise Failure(f"after a reload: baud, line end, port = {remembered!r}")
    wait_for("the open port after a reload",
             lambda: driver.text("#indicator").startswith(f"Connected: {device}"))
    wait_for("the sent lines after a reload", lambda: "> *IDN?" in driver.text("#rx-text"))
    driver.call("POST", driver.s(f"/element/{driver.find('#text')}/value"), {"text": "\ue013"})
    if driver.value("#text") != "hello from the browser":
        raise Failure(f"Up did not bring back the last line: {driver.value('#text')!r}")
    answers = lambda: driver.text("#rx-text").count("ORVELLE,SIMULATOR")
    before = answers()  # the stream replays earlier answers after a reload
    driver.type("#text", "*IDN?")
    driver.click("#send")
    wait_for("the identity again", lambda: answers() > before)
    # A burst of short lines: the text pane keeps at least the last 10,000 of them.
    term_page(base, "send.ovs", text="L\r" * PANE_LINES, eol="none", hex="0")
    pane_lines = lambda: driver.run("return document.getElementById('rx-text').textContent"
                                    ".split('\\n').length - 1")
    wait_for("10,000 lines kept in the text pane", lambda: pane_lines() >= PANE_LINES, limit=60)
    print("browser check: the terminal opened", device, "and kept it, its choices and history;"
          f" hex went out exactly as written; the text pane keeps {pane_lines()} lines")
    driver.click("#close")
    wait_for("the port to close", lambda: driver.text("#indicator").startswith("Closed"))
    if driver.enabled("#send"):
        raise Failure("Send is not greyed after Close")


def check_credentials_in_url(driver, base, device):
    """A bookmark such as http://user:pass@host/terminal.ovs: the page's requests still work."""
    driver.open(base.replace("http://", "http://someone:secret@", 1) + "/terminal.ovs")
    pick(driver, "#port", device)
    driver.click("#open")
    wait_for("the port to open from a page with credentials in its address",
             lambda: driver.text("#indicator").startswith(f"Connected: {device}"))
    driver.click("#close")
    wait_for("the port to close", lambda: driver.text("#indicator").startswith("Closed"))
    print("browser check: a page opened with user:pass@ in its address opens the port")


def check_recording(driver, base, device):
    """Record keeps what arrives from its start to Stop, whole, in the file it saves (here the
    browser's own file chooser is out of reach: the recording is held and saved at Stop)."""
    driver.open(base + "/terminal.ovs")
    pick(driver, "#port", device)
    driver.click("#open")
    wait_for("the port to open", lambda: driver.text("#indicator").startswith(f"Connected: {device}"))
    driver.run("window.showSaveFilePicker = undefined; window.savedFiles = [];"
               "const make = URL.createObjectURL;"
               "URL.createObjectURL = (blob) => { window.savedFiles.push(blob); return make(blob); };")
    driver.type("#text", "before the recording")
    driver.click("#send")
    wait_for("the device's echo", lambda: driver.text("#rx-text").count("before the recording") == 2)
    driver.click("#record")
    wait_for("the recording to start", lambda: driver.text("#record") == "Stop recording")
    driver.type("#text", "PING")
    driver.click("#send")
    wait_for("PONG", lambda: "PONG" in driver.text("#rx-text"))
    driver.click("#record")
    wait_for("the recording to be saved", lambda: "Recording saved" in driver.text("#message"))
    saved = driver.run_async("const done = arguments[arguments.length - 1];"
                             "window.savedFiles[0].text().then(done);")
    if "> PING" not in saved or "PONG" not in saved or "before" in saved:
        raise Failure(f"the recording does not hold exactly what came while it ran: {saved!r}")
    driver.click("#close")
    wait_for("the port to close", lambda: driver.text("#indicator").startswith("Closed"))
    print("browser check: Record saved what arrived while it ran")


def check_unplugged(driver, base, device, log_name, findings):
    """The device hangs up while open: the page says it is waiting for it, also after a
    reload, until Close. Returns the demo device's new path."""
    driver.open(base + "/terminal.ovs")
    pick(driver, "#port", device)
    driver.click("#open")
    wait_for("the port to open", lambda: driver.text("#indicator").startswith(f"Connected: {device}"))
    driver.type("#text", "HANGUP")
    driver.click("#send")
    wait_for("the page to wait for the device", lambda: driver.text("#indicator") == GONE)
    if driver.enabled("#send") or not driver.enabled("#close"):
        raise Failure("while the device is gone Send must be greyed and Close must not")
    findings += axe_findings(driver, "terminal, device gone")
    driver.open(base + "/terminal.ovs")

    # Another program may get the device's name meanwhile (pseudo-terminals are numbered
    # afresh), and the server may take that for the device back: the page follows the server.
    def agrees():
        with open(log_name) as f:
            notes = re.findall(r"device gone; waiting|device back, reopened", f.read())
        shown = driver.text("#indicator")
        return shown == GONE if notes[-1].startswith("device gone") else shown.startswith("Connected")
    wait_for("the page to show the server's state of the port after a reload", agrees)
    driver.click("#close")
    wait_for("Close to end the wait", lambda: driver.text("#indicator").startswith("Closed"))
    print("browser check: an unplugged device shows as waiting for it, until Close")
    return moved_device(log_name, device)


def moved_device(log_name, old):
    """The demo device's path after it hung up on `old`, from the server's log."""
    def moved():
        with open(log_name) as f:
            text = f.read()
        marker = "Demo device: the line was dropped; now on "
        now_on = text.split(marker)[-1].split()[0] if marker in text else old
        return now_on != old and now_on
    return wait_for("the demo device's new path", moved)


def check_port_names(driver, base, device):
    """Failed opens name the port as typed, never an upper-cased spelling of it, and a device
    that is not a serial port is refused with the reason."""
    driver.open(base + "/terminal.ovs")
    for typed in ("/dev/ttyORVELLE7", "/dev/null"):
        driver.type("#custom", typed)
        driver.click("#open")
        wait_for(f"the failed open of {typed}", lambda: f"Not opened: {typed}" in driver.text("#message"))
        message = driver.text("#message")
        spellings = set(re.findall(re.escape(typed), message, re.IGNORECASE))
        if spellings != {typed}:
            raise Failure(f"the message names {typed} otherwise than as typed: {message!r}")
        if message.rstrip(".").endswith("error opening port"):
            raise Failure(f"the message on {typed} does not say why: {message!r}")
    print("browser check: failed opens name the port as typed, with the reason")


def take_viewer_seats(port):
    """Opens live-traffic streams until the server turns one away; returns the open ones."""
    held = []
    for _ in range(VIEWER_SEATS + 1):
        s = socket.create_connection(("127.0.0.1", port), timeout=REQUEST_LIMIT)
        s.sendall(b"GET /.orvelle/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 4096:
            chunk = s.recv(1024)
            if not chunk:
                break
            head += chunk
        if head.startswith(b"HTTP/1.1 503"):
            s.close()
            return held
        held.append(s)
    raise Failure(f"more than {VIEWER_SEATS} viewers admitted")


def fill_viewer_seats(port):
    """Holds every viewer seat of this address: a page left a moment ago may still hold one, and
    could free it while the console is being turned away; so this waits until all can be taken."""
    def all_seats():
        held = take_viewer_seats(port)
        if len(held) == VIEWER_SEATS:
            return held
        for s in held:
            s.close()
        return None
    # A stream notices its page has gone at its next look (each second) or when a write to it
    # fails; on a loaded machine a page that had many streams open may take longer than usual.
    return wait_for("every viewer seat to be free", all_seats, limit=60)


def layout_shift(driver):
    """The page's cumulative layout shift so far, as the browser measured it."""
    return driver.run_async(
        "const done = arguments[arguments.length - 1]; let sum = 0;"
        "new PerformanceObserver((list) => { for (const e of list.getEntries())"
        "  if (!e.hadRecentInput) sum += e.value; }).observe({type: 'layout-shift', buffered: true});"
        "setTimeout(() => done(sum), 500);")


def check_console(driver, base, port, device, log_name, screenshots, findings):
    """The console while every viewer seat is taken: it keeps trying and gets in once one is
    free. Then the device's identity plots nothing, its stream plots, nothing moves as the
    points arrive, the plot is drawn at the size it is shown, 400 px wide too, and another
    port's numbers start the plot afresh."""
    driver.open("about:blank")
    held = fill_viewer_seats(port)
    try:
        driver.open(base + "/console.html")
        wait_for("the console to say it is retrying",
                 lambda: driver.text("#conn").startswith("not connected"))
    finally:
        for s in held:
            s.close()
    wait_for("the console to get a seat", lambda: driver.text("#conn") == "live", limit=45)
    opened = term_page(base, "open.ovs", port=device, baud="115200", data="8", parity="none",
                       stop="1", flow="none")
    if not opened.startswith("OK"):
        raise Failure(f"the demo device did not open: {opened[:200]!r}")
    term_page(base, "send.ovs", text="*IDN?", eol="crlf", hex="0")
    wait_for("the identity in the text view", lambda: "ORVELLE,SIMULATOR" in driver.text("#traffic"))
    term_page(base, "send.ovs", text="STREAM ON", eol="crlf", hex="0")
    wait_for("the device's stream in the text view", lambda: "T=" in driver.text("#traffic"))
    points = lambda: int(driver.text("#plot-points") or "0")
    first = wait_for("points on the plot", points)
    wait_for("the plot to grow", lambda: points() > first)
    legend = driver.text("#legend")
    if "#1" in legend or not legend:
        raise Failure(f"the identity line was plotted by position, or nothing is: legend {legend!r}")
    shift = layout_shift(driver)
    if shift >= 0.1:
        raise Failure(f"the console's layout moved as data arrived: shift {shift:.3f}")
    findings += axe_findings(driver, "console, streaming")
    print("browser check: the console waited for a seat, shows the stream and plots", points(),
          f"points (layout shift {shift:.3f})")
    if screenshots:
        time.sleep(8)  # some seconds of the stream on the plot
        driver.run("window.scrollTo(0, 0)")
        driver.screenshot(os.path.join(screenshots, "console.png"))
    driver.window(400, 900)
    size = lambda: driver.run(
        "const c = document.getElementById('plot'); const r = window.devicePixelRatio || 1;"
        " return [c.width, Math.round(c.clientWidth * r), c.clientWidth];")
    wait_for("the plot drawn at its shown size", lambda: (lambda s: s[0] == s[1] and s[2] <= 400)(size()))
    findings += axe_findings(driver, "console, 400 px wide")
    driver.window(1100, 900)
    term_page(base, "send.ovs", text="STREAM OFF", eol="crlf", hex="0")
    term_page(base, "send.ovs", text="HANGUP", eol="crlf", hex="0")
    device = moved_device(log_name, device)
    term_page(base, "open.ovs", port=device, baud="115200", data="8", parity="none", stop="1",
              flow="none")
    wait_for("the plot to start again on another port", lambda: points() == 0)
    term_page(base, "close.ovs")
    return device


def check_help(driver, base, screenshots):
    driver.open(base + "/help/quirks.ovs")
    outputs = driver.run("return [...document.querySelectorAll('pre.out')].map(e => e.textContent)")
    if len(outputs) < 5 or "9" not in outputs[1]:
        raise Failure(f"the quirks page's examples did not show their output: {outputs[:3]!r}")
    if screenshots:
        driver.screenshot(os.path.join(screenshots, "help.png"))
    print("browser check: the help page shows", len(outputs), "live examples")


def check_pages_with_axe(driver, base, findings):
    pages = [p for p in shipped_pages() if p not in ("/terminal.ovs", "/console.html")]
    for page in pages:
        driver.open(base + page)
        findings += axe_findings(driver, page)
    print("browser check: axe-core looked at", len(pages) + 2, "pages in", len(pages) + 6, "states")


def check_html(base, folder):
    """The Nu HTML checker on every shipped page, the stylesheet and the icon, as served (saved
    first: the checker will not fetch from this machine itself)."""
    files = []
    for path in shipped_pages() + ["/style.css", "/favicon.svg"]:
        with urllib.request.urlopen(base + path, timeout=REQUEST_LIMIT) as response:
            kind = response.headers.get_content_type()
            body = response.read()
        extension = {"text/html": ".html", "text/css": ".css", "image/svg+xml": ".svg"}.get(kind)
        if not extension:
            raise Failure(f"{path} is served as {kind}")
        files.append(os.path.join(folder, path.strip("/").replace("/", "-") + extension))
        with open(files[-1], "wb") as out:
            out.write(body)
    try:
        run = subprocess.run(["java", "-jar", VNU, "--errors-only", "--also-check-css",
                              "--also-check-svg", *files],
                             capture_output=True, text=True, timeout=VNU_LIMIT)
    except subprocess.TimeoutExpired:
        raise Failure("the HTML checker did not finish") from None
    if run.returncode != 0 or run.stdout.strip() or run.stderr.strip():
        raise Failure("the HTML checker found errors:\n" + (run.stdout + run.stderr)[-4000:])
    print("browser check: the Nu HTML checker found no error in", len(files), "files as served")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--orvelle", default=os.path.join(ROOT, "build/release/src/cli/orvelle"))
    parser.add_argument("--screenshots", help="folder for terminal.png, help.png and console.png")
    args = parser.parse_args()
    for tool in (AXE, VNU):
        if not os.path.isfile(tool):
            print(f"browser check: {tool} is missing; run tools/setup-browser.sh", file=sys.stderr)
            return 2
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(Failure("run limit reached")))
    signal.alarm(RUN_LIMIT)
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
    home = tempfile.mkdtemp(prefix="orvelle-browser-")
    server = driver_process = None
    driver = None
    try:
        server, log, port, device = start_server(os.path.abspath(args.orvelle), home)
        driver_port = free_port()
        driver_process = subprocess.Popen([CHROMEDRIVER, f"--port={driver_port}"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        driver = WebDriver(driver_port)
        wait_for("chromedriver", driver.ready)
        driver.start(1100, 900)
        base = f"http://127.0.0.1:{port}"
        findings = []
        check_terminal(driver, base, device, args.screenshots, findings)
        check_credentials_in_url(driver, base, device)
        check_recording(driver, base, device)
        device = check_unplugged(driver, base, device, log.name, findings)
        check_help(driver, base, args.screenshots)
        device = check_console(driver, base, port, device, log.name, args.screenshots, findings)
        check_pages_with_axe(driver, base, findings)
        if findings:
            raise Failure("axe-core found violations:\n  " + "\n  ".join(findings))
        served = os.path.join(home, "served")
        os.makedirs(served)
        check_html(base, served)
        check_port_names(driver, base, device)
        server.terminate()
        code = server.wait(timeout=30)
        if code != 0:
            with open(log.name) as f:
                raise Failure(f"orvelle exited with {code} on SIGTERM:\n" + f.read()[-2000:])
        return 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        print("browser check FAILED:", failure, file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
        if driver:
            driver.quit()
        for process in (driver_process, server):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(timeout=30)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
