#!/usr/bin/python3
"""The setup pages as a user meets them: Debian's Chromium, headless, driven by its WebDriver,
on vek-wheeld and the wheel simulator run as programs. One browser session goes through the
whole of it: the server page and its link, the focus offsets changed and served over Alpaca,
an offset out of range, a filter renamed on the wheel and the page that answers showing the
names read back, a second rename from it that keeps the first, a rename from a page whose names
were changed elsewhere refused, a name "<script>" shown as text, and the offsets still there
after the service has been restarted."""

import argparse
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import (StaleElementReferenceException, TimeoutException,
                                        WebDriverException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as seen
from selenium.webdriver.support.ui import WebDriverWait

DEVICE_PAGE = "/setup/v1/filterwheel/0/setup"
CHECKS = []


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    CHECKS.append(what)
    print("ok:", what, flush=True)


def wait_until(predicate, what, seconds=10.0):
    """Asks again every 50 ms until the answer is yes, as QTRY_VERIFY does."""
    end = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for: " + what)
        time.sleep(0.05)
    check(True, what)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Alpaca:
    """An imaging program: neither Origin nor Referer."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}/api/v1/filterwheel/0/"
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def call(self, method, member, body=None):
        data = body.encode() if body is not None else None
        request = urllib.request.Request(self.base + member, data=data, method=method)
        with self.opener.open(request, timeout=10) as reply:
            return json.load(reply)

    def value(self, member):
        return self.call("GET", member).get("Value")

    def connect(self):
        check(self.call("PUT", "connect", "")["ErrorNumber"] == 0, "Alpaca connect accepted")
        wait_until(lambda: self.value("connecting") is False, "the wheel connected over Alpaca")


class Programs:
    """The wheel simulator for the whole run, and vek-wheeld started and ended as asked."""

    def __init__(self, args, work, motion_ms=20, names="<script>,RED,GREEN,BLUE,DARK"):
        self.args = args
        self.work = work
        self.sim_log = open(os.path.join(work, "sim.log"), "w+")
        self.sim = subprocess.Popen(
            [args.sim, "--id", "B", "--motion-ms", str(motion_ms), "--names", names],
            stdout=subprocess.PIPE, stderr=self.sim_log, text=True)
        self.pty = self.sim.stdout.readline().strip()
        check(self.pty.startswith("/dev/"), "the simulator opened " + self.pty)
        self.port = free_port()
        os.makedirs(os.path.join(work, "etc"))
        os.makedirs(os.path.join(work, "state"))
        self.settings = os.path.join(work, "etc", "dome.ini")
        with open(self.settings, "w") as file:
            file.write(f"# Written by hand.\n[ports]\n1={self.pty}\n"
                       f"[alpaca]\nlisten=127.0.0.1:{self.port}\n")
        self.service = None
        self.service_log = None

    def start_service(self):
        environment = {key: value for key, value in os.environ.items()
                       if not key.startswith("VEK_COM")}
        environment["STATE_DIRECTORY"] = os.path.join(self.work, "state")
        self.service_log = open(os.path.join(self.work, "wheeld.log"), "a+")
        said_before = len(self.read(self.service_log))
        self.service = subprocess.Popen([self.args.wheeld, "--config", self.settings],
                                        stderr=self.service_log, env=environment)
        wait_until(lambda: "served at" in self.read(self.service_log)[said_before:],
                   "vek-wheeld serves on port %d" % self.port)

    def stop_service(self):
        self.service.send_signal(signal.SIGTERM)
        check(self.service.wait(timeout=10) == 0, "vek-wheeld ended with status 0")

    def wheel_holds(self, name, slot=2):
        """What the simulator sent last as its name block holds the name in the slot."""
        blocks = re.findall(r'^sent     "(.{40})"$', self.read(self.sim_log), re.MULTILINE)
        return bool(blocks) and blocks[-1][8 * (slot - 1):8 * slot] == name

    @staticmethod
    def read(file):
        file.seek(0)
        return file.read()

    def end(self):
        for process in (self.service, self.sim):
            if process and process.poll() is None:
                process.terminate()
                process.wait(timeout=10)


def browser(args, work):
    options = webdriver.ChromeOptions()
    options.binary_location = args.chromium
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-proxy-server",
                 "--window-size=420,1200"):
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + os.path.join(work, "chromium"))
    return webdriver.Chrome(service=Service(args.chromedriver), options=options)


class Page:
    def __init__(self, driver):
        self.driver = driver
        self.wait = WebDriverWait(driver, 10)

    def field(self, label_start):
        """The field that a visible label names, as assistive tools find it."""
        label = self.driver.find_element(
            By.XPATH, f"//label[starts-with(normalize-space(.), '{label_start}')]")
        return self.driver.find_element(By.ID, label.get_attribute("for"))

    def type_into(self, label_start, text):
        field = self.field(label_start)
        field.clear()
        field.send_keys(text)

    def submit(self, button_text):
        button = self.driver.find_element(By.XPATH, f"//button[normalize-space(.)='{button_text}']")
        button.click()

        def page_left(_):
            # While the new page comes, Chromium may answer for the old button with a plain
            # error that its node has left the document rather than with a stale element.
            try:
                button.is_enabled()
                return False
            except (StaleElementReferenceException, WebDriverException):
                return True

        self.wait.until(page_left)
        return self.wait.until(seen.presence_of_element_located((By.ID, "outcome")))

    def names(self):
        # Read in one step: the page's refresh replaces the list while elements are read.
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#names li'), li => li.textContent);")


def scenario(args, programs, driver):
    page = Page(driver)
    alpaca = Alpaca(programs.port)
    programs.start_service()
    alpaca.connect()

    driver.get(f"http://127.0.0.1:{programs.port}/setup")
    body = driver.find_element(By.TAG_NAME, "body").text
    check(f"VEK Controller {args.version}" in body, "/setup names the program and its version")
    check(f"http://127.0.0.1:{programs.port}/" in body, "/setup says where Alpaca listens")
    driver.find_element(By.PARTIAL_LINK_TEXT, "Filter wheel 0").click()
    page.wait.until(seen.url_contains(DEVICE_PAGE))
    check(driver.find_element(By.ID, "state-identity").text == "wheel B", "the page shows wheel B")

    check(page.names()[0] == "<script>", "the name <script> is shown as text")
    scripts = driver.find_elements(By.TAG_NAME, "script")
    check(len(scripts) == 1 and "setInterval" in scripts[0].get_attribute("textContent"),
          "the page holds only its own script")
    check(len(page.names()) == 5 and len(driver.find_elements(By.CSS_SELECTOR, "form input")) > 10,
          "the rest of the page is still there after the name")

    offsets = [120, -40, 0, 75, -100000]
    for slot, offset in enumerate(offsets, start=1):
        page.type_into(f"Offset of filter {slot}", str(offset))
    outcome = page.submit("Store the focus offsets of wheel B")
    check("Focus offsets of wheel B stored" in outcome.text, "the page says the offsets are stored")
    check(alpaca.value("focusoffsets") == offsets, "FocusOffsets answers the offsets over Alpaca")

    page.type_into("Offset of filter 2", "100001")
    outcome = page.submit("Store the focus offsets of wheel B")
    check("Nothing was changed" in outcome.text and "filter 2" in outcome.text,
          "an offset out of range is refused and the page says why")
    check(alpaca.value("focusoffsets") == offsets, "the refused offset changed nothing")

    page.type_into("Name of filter 2", "h-alpha")
    outcome = page.submit("Store the names on the wheel")
    check("Names stored on the wheel and read back" in outcome.text,
          "the page answers once the names are read back")
    check(programs.wheel_holds("H-ALPHA "), "the simulator holds H-ALPHA in slot 2")
    check(page.field("Name of filter 2").get_attribute("value") == "H-ALPHA"
          and page.names()[1] == "H-ALPHA", "the page that answers shows the name the wheel holds")
    check(page.field("Offset of filter 2 (H-ALPHA)") is not None,
          "and so do the focus offsets' labels")
    page.type_into("Name of filter 3", "oiii")
    outcome = page.submit("Store the names on the wheel")
    check("Names stored on the wheel and read back" in outcome.text, "a second rename from it")
    check(programs.wheel_holds("H-ALPHA ") and programs.wheel_holds("OIII    ", 3),
          "keeps the first: the wheel holds H-ALPHA and OIII")

    # Another client renames filter 4 while this page shows the names: a rename from the page
    # is refused, and the page then shows what the wheel holds.
    shown = [page.field(f"Name of filter {n}").get_attribute("value") for n in range(1, 6)]
    form = "change=names" + "".join(
        f"&name{n}={urllib.parse.quote(name if n != 4 else 'SII')}"
        f"&shown{n}={urllib.parse.quote(name)}" for n, name in enumerate(shown, start=1))
    with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(
            urllib.request.Request(f"http://127.0.0.1:{programs.port}{DEVICE_PAGE}",
                                   data=form.encode(), method="POST"), timeout=10) as reply:
        check(reply.status == 200, "another client renames filter 4 to SII")
    page.type_into("Name of filter 5", "halpha")
    outcome = page.submit("Store the names on the wheel")
    check("changed elsewhere" in outcome.text and "filter 4 is \"SII\" now" in outcome.text,
          "a rename from the page that showed the names before is refused: " + outcome.text)
    check(programs.wheel_holds("SII     ", 4) and programs.wheel_holds("DARK    ", 5),
          "the wheel holds the other client's name, and nothing of the refused form")
    check(page.field("Name of filter 4").get_attribute("value") == "SII",
          "the page that answers shows the name the wheel holds")

    programs.stop_service()
    programs.start_service()
    alpaca.connect()
    check(alpaca.value("focusoffsets") == offsets, "the offsets are kept across a restart")
    driver.get(f"http://127.0.0.1:{programs.port}{DEVICE_PAGE}")
    shown = [int(page.field(f"Offset of filter {slot}").get_attribute("value"))
             for slot in range(1, 6)]
    check(shown == offsets, "the page shows the kept offsets after the restart")
    with open(programs.settings) as file:
        check(file.read().startswith("# Written by hand.\n"), "the settings file is as written")


def failed(failure, work):
    """Says what failed, with the end of the programs' logs, and gives the exit status."""
    print("FAIL:", failure, file=sys.stderr)
    for log in ("wheeld.log", "sim.log"):
        path = os.path.join(work, log)
        if os.path.exists(path):
            print(f"--- {log}", open(path).read()[-4000:], sep="\n", file=sys.stderr)
    print(f"{len(CHECKS)} passed, 1 failed")
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wheeld", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        programs = Programs(args, work)
        driver = None
        try:
            driver = browser(args, work)
            scenario(args, programs, driver)
        except (AssertionError, TimeoutException) as failure:
            return failed(failure, work)
        finally:
            if driver:
                driver.quit()
            programs.end()
    print(f"{len(CHECKS)} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
