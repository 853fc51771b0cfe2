#!/usr/bin/python3
"""The live panel as users meet it: two headless Chromium browsers, driven by their WebDriver,
on vek-wheeld and the wheel simulator run as programs, as the setup pages are tested. The
panel reached from the setup page; a key refused to the browser that pressed it alone;
CONNECT with its progress; NEXT with the flash, then the name; a move asked over Alpaca seen
live; each browser seeing what the other does, and a refusal that clears once the wheel has
moved on; the filter keys, one line and one height each at a desktop's width and a phone's; a
foreign Origin refused at the socket, by a raw handshake and by a page of another site in the
browser; a panel full for one address, said in the page; the program stopped (SIGSTOP) and
going on, killed and started again, each seen within seconds as not live and then live again
by itself; the link warning when the simulator stops answering (stopped with SIGSTOP, the
watchdog's true silence) and goes once it answers again, and at once when its device goes (the
simulator killed), saying what a user of the service can do."""

import argparse
import base64
import http.server
import os
import signal
import socket
import sys
import tempfile
import threading

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import setup_in_browser as common  # noqa: E402  (its programs, browser flags and checks)

from setup_in_browser import check, wait_until  # noqa: E402

# Records every change of the display (its text, lit or dark) and of the progress line, so
# that a flash between two looks is not missed.
RECORDER = """
window.seen = [];
var display = document.getElementById('display');
var progress = document.getElementById('progress');
function note() {
  window.seen.push({text: display.textContent, dark: display.classList.contains('dark'),
                    progress: progress.textContent});
}
var watch = {attributes: true, childList: true, characterData: true, subtree: true};
new MutationObserver(note).observe(display, watch);
new MutationObserver(note).observe(progress, watch);
note();
"""


# Not live, as a person sees it: the banner with its reason, no lamp, no filter in place, no
# text in the display, and no key that can be pressed; null while any of that is not so.
NOT_LIVE = """
var banner = document.getElementById('offline');
var keys = Array.from(document.querySelectorAll('button'));
var shown = !banner.hidden && banner.getBoundingClientRect().height > 0;
var dark = !document.getElementById('lamp').classList.contains('on');
var noneInPlace = !document.querySelector('[aria-current]');
var blank = document.getElementById('display').textContent.trim() === '';
var disabled = keys.length === 9 && keys.every(function (k) { return k.disabled; });
return shown && dark && noneInPlace && blank && disabled
    ? document.getElementById('offline-why').textContent : null;
"""

# Each filter key: its height, its name, and whether the name stands on one line, uncut.
KEYS = """
return Array.from(document.querySelectorAll('#filters button')).map(function (key) {
  var name = key.querySelector('.name');
  var range = document.createRange();
  range.selectNodeContents(name);
  var lines = new Set(Array.from(range.getClientRects(), function (r) { return r.top; })).size;
  return {height: key.getBoundingClientRect().height, name: name.textContent,
          oneLine: lines <= 1 && name.scrollWidth <= name.clientWidth};
});
"""


def keys_fit(keys):
    return all(k["oneLine"] for k in keys) and len({round(k["height"]) for k in keys}) == 1


class HeldSocket:
    """A WebSocket opened by hand on the panel, held open without reading, as a neighbour's
    script would hold a place."""

    def __init__(self, port):
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.connection.sendall((f"GET /panel/socket HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                 f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                                 "\r\n").encode())
        self.answer = b""
        while b'"type":"state"' not in self.answer:
            got = self.connection.recv(4096)
            if not got:
                break
            self.answer += got

    def joined(self):
        return self.answer.startswith(b"HTTP/1.1 101") and b'"type":"state"' in self.answer

    def close(self):
        self.connection.close()


class Panel:
    """One browser with the live panel open."""

    def __init__(self, driver, name):
        self.driver = driver
        self.name = name

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def record(self):
        self.script(RECORDER)

    def seen(self):
        return self.script("return window.seen;")

    def press(self, caption):
        self.driver.find_element(By.XPATH, f"//button[normalize-space(.)='{caption}']").click()

    def display(self):
        """The display's text as a person reads it: its letters without the panel's spacing."""
        return "".join(self.text("display").split())

    def text(self, element_id):
        return self.script("return document.getElementById(arguments[0]).textContent;", element_id)

    def lit(self):
        return self.script("return document.getElementById('lamp').classList.contains('on');")

    def live(self):
        return self.text("server").startswith("Live")

    def warning(self):
        """The link warning's explanation while it shows, else None."""
        shown = self.script("return !document.getElementById('link').hidden;")
        return self.text("link-why") if shown else None

    def settled_at(self, name):
        return self.display() == name and not self.script(
            "return document.getElementById('display').classList.contains('dark');")

    def not_live(self):
        """Why the page says it is not live, while it shows nothing as the wheel now; else None."""
        return self.script(NOT_LIVE)

    def keys(self, width, height=1200):
        """The filter keys at a window's width: each key's height, and whether its name is on
        one line with nothing cut."""
        self.driver.set_window_size(width, height)
        return self.script(KEYS)


def raw_handshake(port, origin):
    """A WebSocket's opening request, written by hand: the answer as it comes back."""
    key = base64.b64encode(os.urandom(16)).decode()
    request = (f"GET /panel/socket HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               "Upgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
               f"Origin: {origin}\r\n\r\n")
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(request.encode())
        answer = b""
        while True:
            got = connection.recv(4096)
            if not got:
                return answer.decode("utf-8", "replace")
            answer += got


class OtherSite:
    """A web site on another origin whose page tries to open the panel's socket."""

    def __init__(self, panel_port):
        page = ("<!DOCTYPE html><title>waiting</title><script>"
                f"var s = new WebSocket('ws://127.0.0.1:{panel_port}/panel/socket');"
                "s.onopen = function () { document.title = 'opened'; };"
                "s.onmessage = function () { document.title = 'opened'; };"
                "s.onclose = function (e) {"
                "  if (document.title !== 'opened') document.title = 'closed ' + e.code; };"
                "</script>").encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def end(self):
        self.server.shutdown()
        self.server.server_close()


def scenario(programs, a, b):
    alpaca = common.Alpaca(programs.port)
    programs.start_service()
    base = f"http://127.0.0.1:{programs.port}"

    a.driver.get(base + "/setup")
    a.driver.find_element(By.LINK_TEXT, "Live panel").click()
    wait_until(lambda: a.driver.current_url == base + "/panel", "the setup page links to the panel")
    b.driver.get(base + "/panel")
    for panel in (a, b):
        wait_until(panel.live, f"browser {panel.name} is live")
        wait_until(lambda: panel.display() == "VEK", f"browser {panel.name} shows VEK, dark lamp")
        check(not panel.lit(), f"browser {panel.name}'s lamp is dark")
    for width in (1280, 390):
        keys = b.keys(width)
        check(keys_fit(keys) and keys[0]["name"] == "FILTER 1",
              f"at {width} px the default names are on one line each, in keys of one height: "
              f"{keys}")
    b.keys(420)
    check(a.script("return document.getElementById('display').getAttribute('aria-live');")
          == "polite", "the display is a live region")

    b.press("NEXT")
    wait_until(lambda: "NEXT refused" in b.text("refusal"), "B is told why NEXT is refused")
    check(a.script("return document.getElementById('refusal').hidden;"),
          "A, which did not press, is told nothing")

    a.record()
    a.press("CONNECT")
    wait_until(lambda: a.lit() and a.settled_at("CLEAR"), "A connected: the lamp lit, CLEAR shown")
    check(any(s["progress"].startswith("Connecting: the wheel homes") for s in a.seen()),
          "A showed the connect's progress")
    check(a.text("connect-caption") == "DISCONNECT", "CONNECT has become DISCONNECT")
    wait_until(lambda: b.lit() and b.settled_at("CLEAR"), "B sees the connect made in A")
    check(b.script("return document.getElementById('refusal').hidden;"),
          "B's refusal of NEXT is gone: the state it answered has moved on")
    check([a.text(f"filter{n}") for n in range(1, 6)]
          == ["1 CLEAR", "2 RED", "3 GREEN", "4 BLUE", "5 LUMINANC"], "the five filters by name")
    for width in (1280, 390):
        keys = a.keys(width)
        check(keys_fit(keys), f"at {width} px every name, LUMINANC too, is on one line, in keys "
                              f"of one height: {keys}")
        a.script("document.querySelectorAll('#filters .name').forEach(function (n) {"
                 "  n.textContent = 'WWWWWWWW'; });")
        keys = a.keys(width)
        check(keys_fit(keys), f"at {width} px eight of the widest capitals fit: {keys}")
    a.keys(420)

    a.record()
    a.press("NEXT")
    wait_until(lambda: a.settled_at("RED"), "after NEXT, A shows RED")
    seen = a.seen()
    flash = [i for i, s in enumerate(seen) if s["dark"]]
    check(bool(flash), "the display flashed dark while the wheel moved")
    check(all(s["text"] == seen[flash[0]]["text"] for s in seen[flash[0]:flash[-1] + 1]),
          "the text stayed while it flashed, only its light went")
    check(seen[-1]["text"].split() == ["R", "E", "D"] and not seen[-1]["dark"],
          "then the name, lit")
    wait_until(lambda: b.settled_at("RED"), "B sees A's NEXT")

    b.record()
    check(alpaca.call("PUT", "position", "Position=3")["ErrorNumber"] == 0, "a move over Alpaca")
    for panel in (a, b):
        wait_until(lambda: panel.settled_at("BLUE"), f"browser {panel.name} shows BLUE, live")
    check(any(s["dark"] for s in b.seen()), "B flashed for the move asked over Alpaca")

    b.press("3 GREEN")
    wait_until(lambda: a.settled_at("GREEN"), "A sees the filter that B chose")

    refused = raw_handshake(programs.port, "http://evil.example")
    check(refused.startswith("HTTP/1.1 403 Forbidden") and "another site" in refused
          and "Switching Protocols" not in refused,
          "a handshake with a foreign Origin is refused in plain HTTP, with the reason")
    other = OtherSite(programs.port)
    try:
        b.driver.get(f"http://127.0.0.1:{other.port}/")
        wait_until(lambda: b.driver.title.startswith("closed"),
                   "a page of another site cannot open the panel's socket")
    finally:
        other.end()
    said = programs.read(programs.service_log)
    check(said.count("a WebSocket for /panel/socket refused") >= 2, "the log says so, twice")

    # A takes one of this address's four places; three sockets held by hand take the rest.
    held = [HeldSocket(programs.port) for _ in range(3)]
    try:
        check(all(h.joined() for h in held), "three sockets hold places beside A: B, on another "
                                             "site's page, holds none")
        b.driver.get(base + "/panel")
        wait_until(lambda: (b.not_live() or "").startswith("The live panel is full for this "
                                                             "address"),
                   "B, a fifth browser of the address, is told in the page that the panel is full")
        held.pop().close()
        wait_until(lambda: b.live() and b.settled_at("GREEN"),
                   "B joins by itself once a place is free", seconds=15)
    finally:
        for h in held:
            h.close()

    # The program stopped: its sockets stay open and say nothing. Each page sees within a few
    # beats that it no longer hears it, and is live again once it goes on.
    os.kill(programs.service.pid, signal.SIGSTOP)
    try:
        for panel in (a, b):
            wait_until(lambda: panel.not_live() is not None,
                       f"{panel.name} shows that it is not live, and nothing as the wheel now",
                       seconds=12)
        check("has not been heard" in a.not_live(), "A says it has not heard the program: "
                                                    + a.not_live())
    finally:
        os.kill(programs.service.pid, signal.SIGCONT)
    for panel in (a, b):
        wait_until(lambda: panel.live() and panel.lit() and panel.settled_at("GREEN"),
                   f"{panel.name} is live again by itself", seconds=15)

    # Killed, and started again on the same port: the pages see it go at once, and come back.
    programs.service.kill()
    programs.service.wait(timeout=10)
    for panel in (a, b):
        wait_until(lambda: panel.not_live() is not None,
                   f"{panel.name} shows at once that it lost the program", seconds=5)
    check("connection to the program is lost" in b.not_live(), "B says why: " + b.not_live())
    programs.start_service()
    for panel in (a, b):
        wait_until(lambda: panel.live() and not panel.lit() and panel.display() == "VEK",
                   f"{panel.name} is live again with the program started anew", seconds=15)
    a.press("CONNECT")
    wait_until(lambda: b.lit() and b.settled_at("CLEAR"), "the wheel connected again, homed")

    # The simulator stopped: it holds its line and answers nothing, as a wheel that has gone
    # quiet. The watchdog sees it within two of its 20 s periods.
    os.kill(programs.sim.pid, signal.SIGSTOP)
    try:
        for panel in (a, b):
            wait_until(lambda: panel.warning() is not None, f"{panel.name} shows CHECK RS-232 LINK",
                       seconds=50)
        check("has not answered" in a.warning(), "the warning says the wheel does not answer")
    finally:
        os.kill(programs.sim.pid, signal.SIGCONT)
    for panel in (a, b):
        wait_until(lambda: panel.warning() is None, f"{panel.name}'s warning goes once it answers",
                   seconds=30)

    # The device goes: the warning at once, with what became of it. A pseudo-terminal tells
    # nothing of itself, so it is not opened again by itself: the page says what a user of the
    # service can do, and nothing that contradicts it.
    programs.sim.kill()
    programs.sim.wait(timeout=10)
    for panel in (a, b):
        wait_until(lambda: panel.warning() is not None, f"{panel.name} shows the warning at once",
                   seconds=5)
    warning = a.warning()
    check(programs.pty in warning, "the warning names the device that went")
    check("not opened again by itself" in warning and "Restart vek-wheeld" in warning
          and "Select Comm Port" not in warning,
          "the warning says what a user of the service can do: " + warning)
    progress = a.text("progress")
    check("Waiting for the device" not in progress and "went away" in progress,
          "the line below does not say it waits for the device: " + progress)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wheeld", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        # A move of one slot takes 0.6 s: long enough to see the display flash.
        programs = common.Programs(args, work, motion_ms=600,
                                   names="CLEAR,RED,GREEN,BLUE,LUMINANC")
        drivers = []
        try:
            for name in ("a", "b"):
                os.makedirs(os.path.join(work, name))
                drivers.append(common.browser(args, os.path.join(work, name)))
            scenario(programs, Panel(drivers[0], "A"), Panel(drivers[1], "B"))
        except (AssertionError, TimeoutException) as failure:
            return common.failed(failure, work)
        finally:
            for driver in drivers:
                driver.quit()
            programs.end()
    print(f"{len(common.CHECKS)} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
