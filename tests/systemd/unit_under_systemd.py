#!/usr/bin/python3
"""vek-wheeld@.service as an observatory runs it: a Debian 12 container booted with its own
systemd, the package installed with apt, and a simulated wheel on a pseudo-terminal in the
group dialout, linked where each instance's settings map port 1. The container shares this
machine's network, so Alpaca and INDI are spoken from out here over 127.0.0.1; what systemd
says is read with systemctl and journalctl inside it.

    unit_under_systemd.py root               make the cached root if it is missing
    unit_under_systemd.py run PACKAGE.deb    every check, on a fresh copy of the root

The root is made once with debootstrap from the mirror apt uses here and kept in
/var/cache/vek-controller/ (VEK_ROOT_CACHE), with the package's dependencies installed in it,
so that a run's `apt-get install ./PACKAGE.deb` needs no download. Each run boots a copy.
A run ends with a line "N passed, N failed". VEK_KEEP_CONTAINER=1 leaves the container running
afterwards, to look inside."""

import contextlib
import fcntl
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree
from pathlib import Path

CACHE = Path(os.environ.get("VEK_ROOT_CACHE", "/var/cache/vek-controller"))
SUITE = "bookworm"
INSIDE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
DEVICE_PAGE = "/setup/v1/filterwheel/0/setup"
NAMES = ["CLEAR", "RED", "GREEN", "BLUE", "DARK"]


def say(text):
    print(text, flush=True)


def architecture():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


def root_path():
    return CACHE / f"{SUITE}-{architecture()}"


def wait_until(predicate, what, seconds=15.0):
    """Asks again every 100 ms until the answer is true, and returns it."""
    end = time.monotonic() + seconds
    while True:
        answer = predicate()
        if answer:
            return answer
        if time.monotonic() > end:
            raise AssertionError("timed out after %g s waiting for %s" % (seconds, what))
        time.sleep(0.1)


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def cache_lock():
    """One maker of the root at a time; a second run waits for the first one's root."""
    CACHE.mkdir(parents=True, exist_ok=True)
    with open(CACHE / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def mirror():
    """The Debian mirror that apt already uses on this machine."""
    listing = subprocess.run(["apt-cache", "policy"], capture_output=True, text=True,
                             check=True).stdout
    wanted = f" {SUITE}/main {architecture()} Packages"
    for line in listing.splitlines():
        if line.rstrip().endswith(wanted):
            return line.split()[1]
    raise RuntimeError(f"apt knows no mirror for {SUITE}/main: see apt-cache policy")


def in_root(root, script, log):
    """A command in the root without booting it: nspawn gives it /proc, /dev and DNS."""
    with open(log, "a") as out:
        subprocess.run(["systemd-nspawn", "-q", "-D", str(root), "--register=no", "--keep-unit",
                        "--pipe", "sh", "-c", script], stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.STDOUT, check=True, env=dict(os.environ, LANG="C.UTF-8"))


def make_root():
    """debootstrap's smallest system with systemd, made beside the cache and put in place in
    one step, so that a root that is there is whole."""
    root = root_path()
    with cache_lock():
        if root.is_dir():
            return root
        fresh = root.with_name(root.name + ".new")
        log = CACHE / "make-root.log"
        shutil.rmtree(fresh, ignore_errors=True)
        log.unlink(missing_ok=True)
        started = time.monotonic()
        say(f"Making the container's root in {root} (log: {log})")
        with open(log, "w") as out:
            subprocess.run(["debootstrap", "--variant=minbase", "--include=systemd,dbus", SUITE,
                            str(fresh), mirror()], stdout=out, stderr=subprocess.STDOUT,
                           check=True)
        in_root(fresh, "apt-get update -qq", log)
        fresh.rename(root)
        say("Made the root in %.0f s" % (time.monotonic() - started))
    return root


def package_needs(deb):
    fields = subprocess.run(["dpkg-deb", "-f", str(deb), "Depends", "Recommends"],
                            capture_output=True, text=True, check=True).stdout
    return fields.strip()


def add_dependencies(root, deb):
    """What apt brings with the package, installed in the cached root once for each set of
    dependencies: the package itself is installed and purged again, so that its libraries and
    fonts stay and a run's own install only unpacks the package."""
    stamp = root.with_name(root.name + ".depends")
    needs = package_needs(deb)
    with cache_lock():
        if stamp.exists() and stamp.read_text() == needs:
            return
        started = time.monotonic()
        say("Installing the package's dependencies in the cached root")
        shutil.copy(deb, root / "root" / "dependencies.deb")
        in_root(root, "export DEBIAN_FRONTEND=noninteractive; "
                "apt-get install -y -qq /root/dependencies.deb || "
                "{ apt-get update -qq && apt-get install -y -qq /root/dependencies.deb; } && "
                "apt-get purge -y -qq vek-controller && apt-get clean && "
                "rm /root/dependencies.deb", CACHE / "make-root.log")
        stamp.write_text(needs)
        say("Dependencies installed in %.0f s" % (time.monotonic() - started))


class Container:
    """A fresh copy of the cached root, booted with systemd-nspawn; commands run in it through
    nsenter into its init."""

    def __init__(self, root, work):
        self.root = Path(work) / "root"
        self.console = Path(work) / "console.log"
        started = time.monotonic()
        subprocess.run(["cp", "-a", "--reflink=auto", str(root), str(self.root)], check=True)
        self.copy_seconds = time.monotonic() - started
        self.process = None
        self.init = None

    def put(self, path, text, mode=0o644):
        target = self.root / path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text)
        target.chmod(mode)

    def boot(self):
        # DevicePolicy= is enforced with a BPF program on the unit's cgroup: the container gets
        # a cgroup2 hierarchy of its own, and its systemd the capability and the call to load
        # one. Without them the device settings would be read but never applied.
        with open(self.console, "w") as console:
            self.process = subprocess.Popen(
                ["systemd-nspawn", "-q", "-D", str(self.root), "--register=no", "--keep-unit",
                 f"--machine=vek-test-{os.getpid()}", "--capability=CAP_BPF",
                 "--system-call-filter=bpf", "-b"],
                stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT,
                env=dict(os.environ, SYSTEMD_NSPAWN_UNIFIED_HIERARCHY="1"))
        self.init = wait_until(self._init_pid, "the container's init", 30)
        # Until its manager listens, systemctl has nobody to ask, and says "offline".
        state = wait_until(self._system_state, "the container's systemd to answer", 30)
        expect(state in ("running", "degraded"), f"the container booted: {state}")
        if state == "degraded":
            failed = self.run("systemctl", "--failed", "--no-legend", check=False).stdout
            say("The container booted degraded:\n" + failed)

    def _system_state(self):
        state = self.run("systemctl", "is-system-running", "--wait", check=False,
                         timeout=90).stdout.strip()
        return None if state == "offline" else state

    def _init_pid(self):
        if self.process.poll() is not None:
            raise AssertionError("systemd-nspawn ended: see " + str(self.console))
        children = Path(f"/proc/{self.process.pid}/task/{self.process.pid}/children")
        with contextlib.suppress(OSError):
            for pid in children.read_text().split():
                if Path(f"/proc/{pid}/comm").read_text().strip() == "systemd":
                    return int(pid)
        return None

    def run(self, *command, check=True, timeout=60):
        environment = {"PATH": INSIDE_PATH, "LANG": "C.UTF-8", "SYSTEMD_COLORS": "0",
                       "SYSTEMD_PAGER": "", "DEBIAN_FRONTEND": "noninteractive"}
        done = subprocess.run(["nsenter", "-t", str(self.init), "-a", *command],
                              capture_output=True, text=True, env=environment, timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(command)} ended with {done.returncode}:\n"
                                 f"{done.stdout}{done.stderr}")
        return done

    def show(self, unit, prop):
        return self.run("systemctl", "show", "-P", prop, unit).stdout.strip()

    def journal(self, unit, *options):
        return self.run("journalctl", "--no-pager", "-o", "cat", "-u", unit, *options).stdout

    def shut_down(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Alpaca:
    """An imaging program, over HTTP from outside the container."""

    def __init__(self, port):
        self.port = port
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def request(self, method, path, fields=None):
        data = urllib.parse.urlencode(fields).encode() if fields is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method)
        try:
            with self.opener.open(request, timeout=10) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def call(self, method, member, fields=None):
        status, body = self.request(method, "/api/v1/filterwheel/0/" + member, fields)
        expect(status == 200, f"{method} {member}: HTTP {status} {body[:200]!r}")
        return json.loads(body)

    def value(self, member):
        answer = self.call("GET", member)
        expect(answer["ErrorNumber"] == 0, f"GET {member}: {answer}")
        return answer["Value"]

    def put(self, member, **fields):
        return self.call("PUT", member, dict(fields, ClientID=1, ClientTransactionID=1))

    def serves(self):
        return self.request("GET", "/management/apiversions")[0] == 200

    def settled(self):
        """Connected, with the names and the identity read (whose offsets are served)."""
        return self.value("connected") and not self.value("connecting")

    def move(self, position):
        answer = self.put("position", Position=position)
        expect(answer["ErrorNumber"] == 0, f"move to {position}: {answer}")
        wait_until(lambda: self.value("position") == position, f"Alpaca position {position}")


class Indi:
    """An INDI client: the protocol's elements over TCP, each reply read as it comes."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.parser = ElementTree.XMLPullParser(events=("start", "end"))
        self.parser.feed("<stream>")
        self.depth = 0
        self.elements = []

    def send(self, xml):
        self.socket.sendall(xml.encode())

    def wait_for(self, match, what, seconds=15.0):
        """The first element from now on that match accepts."""
        end = time.monotonic() + seconds
        seen = len(self.elements)
        while True:
            for element in self.elements[seen:]:
                if match(element):
                    return element
            seen = len(self.elements)
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("INDI: no " + what)
            self.socket.settimeout(left)
            data = self.socket.recv(65536)
            if not data:
                raise AssertionError("INDI: the server closed the connection waiting for " + what)
            self._take(data.decode())

    def _take(self, text):
        self.parser.feed(text)
        for event, element in self.parser.read_events():
            if event == "start":
                self.depth += 1
            else:
                self.depth -= 1
                if self.depth == 1:
                    self.elements.append(element)

    def close(self):
        self.socket.close()


def slot_reached(device, slot):
    def match(element):
        if element.tag != "setNumberVector" or element.get("name") != "FILTER_SLOT":
            return False
        value = element.find("oneNumber")
        return (element.get("device") == device and element.get("state") == "Ok" and
                value is not None and float(value.text) == slot)
    return match


class Instance:
    """One wheel: its settings file, its simulator's unit and its clients."""

    def __init__(self, name, indi_device, connect):
        self.name = name
        self.unit = f"vek-wheeld@{name}.service"
        self.sim = f"wheel-sim@{name}.service"
        self.device = f"/dev/serial/by-id/usb-VEK_sim_{name}-if00"
        self.indi_device = indi_device
        self.alpaca = Alpaca(free_port())
        self.indi_port = free_port()
        self.settings = (f"# The {name} wheel, for the test.\n[ports]\n1={self.device}\n"
                         f"[alpaca]\nlisten=127.0.0.1:{self.alpaca.port}\n"
                         f"[indi]\nlisten=127.0.0.1:{self.indi_port}\ndevice={indi_device}\n"
                         f"[service]\nconnect={'true' if connect else 'false'}\n")

    def status_prefix(self):
        return f"Port 1 {self.device}: "


# The wheel for an instance: the package's simulator, linked where its settings map port 1, in
# the group that the service's user is in.
SIM_UNIT = """[Unit]
Description=Simulated wheel for vek-wheeld@%i

[Service]
ExecStart=/usr/bin/vek-wheel-sim --motion-ms 50 --names CLEAR,RED,GREEN,BLUE,DARK \
--link /dev/serial/by-id/usb-VEK_sim_%i-if00 --group dialout
"""

# Every instance in the test: a call outside the system-call filter ends the service with
# SIGSYS rather than failing quietly with EPERM, so that no path the test takes can hide one.
STRICT_FILTER = """[Service]
SystemCallErrorNumber=kill
"""

# The lab instance's restarts are the test's to watch: a shorter watchdog and pause, so that a
# hung loop and a killed process are seen restarted in seconds rather than in half a minute.
QUICK_RESTARTS = """[Service]
WatchdogSec=3s
RestartSec=1s
"""


class Run:
    def __init__(self, container):
        self.c = container
        self.dome = Instance("dome", "VEK Solvane", connect=True)
        self.lab = Instance("lab", "VEK Lab", connect=True)
        self.passed = 0
        self.failed = []

    def check(self, name, action):
        started = time.monotonic()
        try:
            action()
        except Exception as error:  # any failure is the check's, and the run goes on
            self.failed.append(name)
            say(f"FAIL {name} ({time.monotonic() - started:.1f} s): {error}")
            if not isinstance(error, AssertionError):
                traceback.print_exc()
            return False
        self.passed += 1
        say(f"PASS {name} ({time.monotonic() - started:.1f} s)")
        return True

    # Before boot: the settings, the simulator's unit and the test's drop-ins.
    def lay_out(self, deb):
        shutil.copy(deb, self.c.root / "root" / Path(deb).name)
        for wheel in (self.dome, self.lab):
            self.c.put(f"/etc/vek-wheeld/{wheel.name}.ini", wheel.settings)
            self.c.put(f"/etc/systemd/system/{wheel.unit}.d/test.conf", STRICT_FILTER)
        self.c.put(f"/etc/systemd/system/{self.lab.unit}.d/quick.conf", QUICK_RESTARTS)
        self.c.put("/etc/systemd/system/wheel-sim@.service", SIM_UNIT)

    def install(self, deb):
        done = self.c.run("apt-get", "install", "-y", f"/root/{Path(deb).name}", timeout=300)
        fetched = re.findall(r"^Get:\S* https?://", done.stdout, re.M)
        say(f"  apt downloaded {len(fetched)} archives")
        version = self.c.run("vek-wheeld", "--version").stdout
        expect(version.startswith("VEK Controller "), version)

    def exposure(self):
        scores = {}
        for what, command in (
                ("the installed unit file", ["systemd-analyze", "security", "--offline=true",
                                             "/usr/lib/systemd/system/vek-wheeld@.service"]),
                ("the running systemd's view of it", ["systemd-analyze", "security",
                                                       "vek-wheeld@night.service"])):
            out = self.c.run(*command, "--no-pager", check=False).stdout
            found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", out)
            expect(found, f"no exposure level in:\n{out}")
            scores[what] = float(found.group(1))
        say("  exposure: " + ", ".join(f"{what} {score}" for what, score in scores.items()))
        expect(all(score <= 2.5 for score in scores.values()), f"exposure above 2.5: {scores}")

    def ready_only_once_serving(self):
        w = self.dome
        self.c.run("systemctl", "start", w.sim)
        wait_until(lambda: self.c.run("test", "-e", w.device, check=False).returncode == 0,
                   "the simulator's link")
        # Type=notify: start returns once the service has said READY=1.
        self.c.run("systemctl", "start", w.unit)
        expect(w.alpaca.serves(), "Alpaca answers as soon as the unit is started")
        indi = Indi(w.indi_port)
        indi.send('<getProperties version="1.7"/>')
        indi.wait_for(lambda e: e.tag == "defSwitchVector" and e.get("name") == "CONNECTION",
                      "CONNECTION defined")
        indi.close()
        expect(self.c.show(w.unit, "Type") == "notify", "Type=notify")
        expect(self.c.show(w.unit, "ActiveState") == "active", "active")
        expect(self.c.show(w.unit, "StatusText").startswith(w.status_prefix()), "status text")

    def status_shown(self):
        w = self.dome
        wanted = w.status_prefix() + "connected, at slot 1 (CLEAR)"
        wait_until(lambda: self.c.show(w.unit, "StatusText") == wanted, repr(wanted))
        shown = self.c.run("systemctl", "status", "--no-pager", "-n", "0", w.unit,
                           check=False).stdout
        expect(f'Status: "{wanted}"' in shown, "systemctl status shows:\n" + shown)

    def alpaca_move(self):
        w = self.dome
        w.alpaca.move(3)
        wait_until(lambda: self.c.show(w.unit, "StatusText") ==
                   w.status_prefix() + "connected, at slot 4 (BLUE)", "the status at slot 4")
        expect('received "WGOTO4"' in self.c.journal(w.sim), "WGOTO4 on the wire")

    def indi_move(self):
        w = self.dome
        indi = Indi(w.indi_port)
        indi.send('<getProperties version="1.7"/>')
        indi.send(f'<newSwitchVector device="{w.indi_device}" name="CONNECTION">'
                  '<oneSwitch name="CONNECT">On</oneSwitch></newSwitchVector>')
        indi.wait_for(lambda e: e.tag == "defNumberVector" and e.get("name") == "FILTER_SLOT",
                      "FILTER_SLOT defined once connected")
        indi.send(f'<newNumberVector device="{w.indi_device}" name="FILTER_SLOT">'
                  '<oneNumber name="FILTER_SLOT_VALUE">3</oneNumber></newNumberVector>')
        indi.wait_for(slot_reached(w.indi_device, 3), "FILTER_SLOT at 3 and Ok")
        indi.close()
        expect(w.alpaca.value("position") == 2, "Alpaca sees the INDI move")

    def names_stored(self):
        w = self.dome
        names = ["L", "R", "G", "B", "HALPHA"]
        status, page = w.alpaca.request(
            "POST", DEVICE_PAGE,
            dict(change="names", **{f"name{i + 1}": name for i, name in enumerate(names)}))
        expect(status == 200, f"the names form: HTTP {status}")
        wait_until(lambda: w.alpaca.value("names") == names, "the names read back")
        sim = self.c.journal(w.sim)
        expect('received "WLOADA"' in sim and 'received "*L       R       G       B       '
               'HALPHA  "' in sim, "the names on the wire")

    def offsets_kept_across_restart(self):
        w = self.dome
        offsets = [12, -7, 0, 250, -100000]
        status, _ = w.alpaca.request(
            "POST", DEVICE_PAGE,
            dict(change="offsets", wheel="A",
                 **{f"offset{i + 1}": str(value) for i, value in enumerate(offsets)}))
        expect(status == 200, f"the offsets form: HTTP {status}")
        expect(w.alpaca.value("focusoffsets") == offsets, "offsets served")
        before = self.c.show(w.unit, "MainPID")
        self.c.run("systemctl", "restart", w.unit)
        expect(self.c.show(w.unit, "MainPID") != before, "a new process")
        wait_until(w.alpaca.settled, "connected again")
        expect(w.alpaca.value("focusoffsets") == offsets, "offsets kept across the restart")
        kept = self.c.run("stat", "-c", "%a %U", "/var/lib/vek-wheeld/dome.offsets.json").stdout
        expect(kept.startswith("600 "), f"the offsets file is the service's own: {kept}")

    def device_lost_and_back(self):
        w = self.dome
        self.c.run("systemctl", "stop", w.sim)
        wait_until(lambda: self.c.show(w.unit, "StatusText") ==
                   w.status_prefix() + "waiting for the device", "waiting for the device")
        expect("Link lost: " in self.c.journal(w.unit, "-p", "warning"), "the loss logged")
        self.c.run("systemctl", "start", w.sim)
        wait_until(lambda: "is back and open again" in self.c.journal(w.unit), "back and open")
        # The wheel is asked again where it is, and what it holds, before its slot is served.
        wait_until(lambda: w.alpaca.call("GET", "position")["ErrorNumber"] == 0,
                   "the wheel asked again")
        w.alpaca.move(1)

    def side_by_side(self):
        dome, lab = self.dome, self.lab
        self.c.run("systemctl", "start", lab.sim)
        wait_until(lambda: self.c.run("test", "-e", lab.device, check=False).returncode == 0,
                   "the lab simulator's link")
        self.c.run("systemctl", "start", lab.unit)
        wait_until(lab.alpaca.settled, "lab connected")
        expect(self.c.show(dome.unit, "ActiveState") == "active", "dome still active")
        expect(self.c.show(dome.unit, "MainPID") != self.c.show(lab.unit, "MainPID"),
               "two processes")
        lab.alpaca.move(4)
        expect(dome.alpaca.value("position") == 1, "dome's wheel stayed")
        expect('received "WGOTO5"' in self.c.journal(lab.sim) and
               'received "WGOTO5"' not in self.c.journal(dome.sim), "each its own wheel")
        indi = Indi(lab.indi_port)
        indi.send('<getProperties version="1.7"/>')
        indi.wait_for(lambda e: e.get("device") == lab.indi_device, "the lab's own INDI device")
        indi.close()
        status, _ = lab.alpaca.request(
            "POST", DEVICE_PAGE, dict(change="offsets", wheel="A", offset1="1", offset2="2",
                                      offset3="3", offset4="4", offset5="5"))
        expect(status == 200, f"lab's offsets form: HTTP {status}")
        expect(lab.alpaca.value("focusoffsets") == [1, 2, 3, 4, 5], "lab's offsets")
        expect(dome.alpaca.value("focusoffsets") == [12, -7, 0, 250, -100000],
               "dome's offsets untouched")
        listed = self.c.run("ls", "/var/lib/vek-wheeld/").stdout.split()
        expect({"dome.offsets.json", "lab.offsets.json"} <= set(listed), f"state: {listed}")

    def device_policy(self):
        """A device of no serial class, which dialout may open by its mode, is refused by the
        unit's device policy before any driver is asked: even the look whether it is there
        fails (EPERM), and the service says it does not exist. Without the policy the open
        would reach the kernel and fail for want of a driver for major number 60 (set aside
        for local use): "No such device or address"."""
        probe = "/dev/vek-probe"
        self.c.run("mknod", "-m", "0660", probe, "c", "60", "0")
        self.c.run("chgrp", "dialout", probe)
        port = free_port()
        self.c.put("/etc/vek-wheeld/probe.ini",
                   f"[ports]\n1={probe}\n[alpaca]\nlisten=127.0.0.1:{port}\n")
        self.c.run("systemctl", "start", "vek-wheeld@probe.service")
        answer = Alpaca(port).put("connect")
        said = answer["ErrorMessage"] + self.c.journal("vek-wheeld@probe.service")
        self.c.run("systemctl", "stop", "vek-wheeld@probe.service")
        expect(f"{probe}, which does not exist" in said and "No such device" not in said,
               f"the probe device refused by the policy:\n{said}")

    def restarted_after(self, signal_name, journal_line):
        w = self.lab
        pid = self.c.show(w.unit, "MainPID")
        restarts = int(self.c.show(w.unit, "NRestarts"))
        self.c.run("systemctl", "kill", "--kill-whom=main", "-s", signal_name, w.unit)
        wait_until(lambda: self.c.show(w.unit, "MainPID") not in ("0", pid) and
                   self.c.show(w.unit, "ActiveState") == "active", "restarted", 30)
        expect(int(self.c.show(w.unit, "NRestarts")) == restarts + 1, "one restart")
        expect(journal_line in self.c.journal(w.unit), f"{journal_line!r} in the journal")
        # Active means READY=1: serving again; and the wheel on its pseudo-terminal, which the
        # killed process held, is opened again and connected ([service] connect=true).
        expect(w.alpaca.serves(), "serving again")
        wait_until(lambda: self.c.show(w.unit, "StatusText").startswith(
            w.status_prefix() + "connected, at slot"), "connected again", 15)

    def stop_leaves_serial_mode(self):
        w = self.dome
        expect(self.c.show(w.unit, "NRestarts") == "0",
               "never restarted: the 30 s watchdog was fed throughout")
        exits = self.c.journal(w.sim).count('received "WEXITS"')
        done = f"{w.unit}: Deactivated successfully."
        deactivated = self.c.journal(w.unit).count(done)
        self.c.run("systemctl", "stop", w.unit)
        expect(self.c.journal(w.sim).count('received "WEXITS"') == exits + 1, "WEXITS on the wire")
        expect(self.c.show(w.unit, "Result") == "success", "Result=success")
        expect(self.c.show(w.unit, "ExecMainStatus") == "0", "exit status 0")
        expect(self.c.journal(w.unit).count(done) == deactivated + 1, "deactivated successfully")

    def adapter_plugged_in_late(self):
        w = self.lab
        self.c.run("systemctl", "stop", w.unit, w.sim)
        wait_until(lambda: self.c.run("test", "-e", w.device, check=False).returncode != 0,
                   "the lab simulator's link gone")
        start = time.monotonic()
        self.c.run("systemctl", "start", w.unit)
        waiting = lambda: [line for line in self.c.journal(w.unit, "_PID=" + self.c.show(
            w.unit, "MainPID")).splitlines() if "waiting for" in line and w.device in line]
        wait_until(waiting, f"a line that the service waits for {w.device}")
        expect(self.c.show(w.unit, "StatusText") == w.status_prefix() + "waiting for the device",
               "the status says it waits: " + self.c.show(w.unit, "StatusText"))
        refused = w.alpaca.put("connect")
        expect(f"{w.device} does not exist" in refused["ErrorMessage"],
               f"a connect while the device is missing says so: {refused}")
        time.sleep(max(0.0, 5.0 - (time.monotonic() - start)))  # the adapter comes 5 s late
        self.c.run("systemctl", "start", w.sim)
        wait_until(lambda: self.c.show(w.unit, "StatusText") ==
                   w.status_prefix() + "connected, at slot 1 (CLEAR)", "connected by itself")
        expect(len(waiting()) == 1, "the wait logged once")

    def warnings_only(self):
        w = self.dome
        warnings = self.c.journal(w.unit, "-p", "warning")
        everything = self.c.journal(w.unit)
        expect("Link lost: " in warnings, "the warning shown")
        expect("At slot " in everything and "At slot" not in warnings and
               "service started" not in warnings, "information lines left out:\n" + warnings)

    def no_call_outside_the_filter(self):
        seen = self.c.run("journalctl", "--no-pager", "-o", "cat").stdout
        bad = [line for line in seen.splitlines()
               if re.search(r"SIGSYS|status=31/SYS|code=dumped|core dumped", line)]
        expect(not bad, "\n".join(bad))
        for wheel in (self.dome, self.lab):
            pid = self.c.show(wheel.unit, "MainPID")
            if pid != "0":
                filtered = self.c.run("grep", "^Seccomp:", f"/proc/{pid}/status").stdout
                expect(filtered.split()[1] == "2", f"{wheel.unit} runs filtered: {filtered}")


def run(deb):
    deb = Path(deb).resolve()
    started = time.monotonic()
    root = make_root()
    add_dependencies(root, deb)
    work = tempfile.mkdtemp(prefix="vek-systemd-", dir="/var/tmp")
    container = Container(root, work)
    say(f"Copied the root in {container.copy_seconds:.1f} s")
    r = Run(container)
    try:
        r.lay_out(deb)
        booted = r.check("the container boots", container.boot)
        installed = booted and r.check("the package installs with apt",
                                       lambda: r.install(deb))
        if installed:
            r.check("systemd-analyze security: exposure 2.5 or less", r.exposure)
            if r.check("Type=notify: ready only once Alpaca and INDI serve",
                       r.ready_only_once_serving):
                r.check("systemctl status shows the port, connected and the slot",
                        r.status_shown)
                r.check("a move over Alpaca from outside", r.alpaca_move)
                r.check("a move over INDI from outside", r.indi_move)
                r.check("names stored on the wheel", r.names_stored)
                r.check("focus offsets kept across systemctl restart",
                        r.offsets_kept_across_restart)
                r.check("the device lost and back", r.device_lost_and_back)
                r.check("DevicePolicy: a device of no serial class is refused", r.device_policy)
                if r.check("two instances side by side, each with its own", r.side_by_side):
                    r.check("SIGKILL: restarted",
                            lambda: r.restarted_after("SIGKILL", "status=9/KILL"))
                    r.check("SIGSTOP: a hung loop restarted by the watchdog",
                            lambda: r.restarted_after("SIGSTOP", "Watchdog timeout"))
                r.check("no call outside the system-call filter, no core dump",
                        r.no_call_outside_the_filter)
                r.check("systemctl stop: WEXITS on the wire, Result=success",
                        r.stop_leaves_serial_mode)
                r.check("journalctl -p warning: warnings without the information lines",
                        r.warnings_only)
                r.check("an adapter plugged in 5 s after the start is opened and connects",
                        r.adapter_plugged_in_late)
                r.check("no call outside the system-call filter after the stop",
                        r.no_call_outside_the_filter)
    finally:
        if r.failed and container.init:
            say("The container's journal of the wheels:")
            say(container.run("journalctl", "--no-pager", "-u", "vek-wheeld@*", "-u",
                              "wheel-sim@*", check=False).stdout[-20000:])
        if os.environ.get("VEK_KEEP_CONTAINER"):
            say(f"The container runs on: nsenter -t {container.init} -a bash; end it with "
                f"kill {container.process.pid} and remove {work}")
        else:
            container.shut_down()
            shutil.rmtree(work, ignore_errors=True)
    say("Container test: %.0f s" % (time.monotonic() - started))
    for name in r.failed:
        say("failed: " + name)
    say(f"{r.passed} passed, {len(r.failed)} failed")
    return 1 if r.failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "root":
        make_root()
        return 0
    if len(argv) == 3 and argv[1] == "run":
        return run(argv[2])
    say(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
