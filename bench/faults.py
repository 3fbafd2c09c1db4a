"""What the rows of lookups that meet a fault share: r42 of several builds run side by side, a
fake ledger that restarts on its port or meets its lookups with an outage or a hold, a TCP relay
that counts connections and can reset them, refuse new ones for a while, cut a reply or go down
for good, runs with a fault at a set time into them (or at their first lookup), and the table
that compares each build's runs with the fault against its runs without.

The fakes (r42_fake_ledger, r42_nginx) come from the build folder R42_BUILD_DIR, whatever r42
is compared: an older r42 against the same fakes as a newer one.
"""

import os
import random
import select
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time
from collections import namedtuple
from pathlib import Path

from r42bench import attempt, binaries, verdict

# Answer times of the lookups that meet the faults: drawn uniformly from this range (ms), the same
# sequence in every run; the fake takes them in turn.
SPREAD_MS = (300, 700)
# The back-offs and the answer times that a faulted run may take beyond its run without the
# fault and the fault itself: two back-offs (0.1 s and 0.2 s) and two of the slowest answers.
BACKOFFS_S = 0.1 + 0.2
SLOWEST_S = SPREAD_MS[1] / 1000


def spread_delays(count, seed="lookups", spread=SPREAD_MS):
    """`count` answer times (ms) drawn uniformly from `spread` (ms, both ends included) with a
    fixed seed."""
    numbers = random.Random(seed)
    return [numbers.randint(*spread) for _ in range(count)]


# The builds compared.

Build = namedtuple("Build", "label r42")


def add_build_options(parser):
    parser.add_argument("--build", action="append", default=None, metavar="DIR",
                        help="a build folder whose r42 runs the rows that compare builds (repeatable: each row "
                             "runs every build in turn; default: R42_BUILD_DIR); the fakes always come from "
                             "R42_BUILD_DIR")


def builds(args, r42=None):
    """The builds of --build, each labelled by its folder's name, or by its parent's when two
    share a name (/work/before/build: "before"), with its position when those are alike too;
    without --build, the one of R42_BUILD_DIR, or the r42 at `r42`."""
    if not args.build:
        return [Build("build", r42 or binaries("r42")[0])]
    dirs = [Path(d).resolve() for d in args.build]
    names = [d.name for d in dirs]
    if len(set(names)) < len(names):
        names = [d.parent.name or d.name for d in dirs]
    out = []
    for i, folder in enumerate(dirs):
        label = names[i] if names.count(names[i]) == 1 else f"{names[i]}#{i + 1}"
        out.append(Build(label, binaries("r42", build=folder, hint=f"no r42 in {folder}")[0]))
    return out


def turns(items, i):
    """`items` in order in even rounds and reversed in odd ones: the order of an interleaved round."""
    return list(items) if i % 2 == 0 else list(reversed(items))


# A fake ledger that restarts.

class Ledger:
    """r42_fake_ledger with `args` as a process of its own, for the length of a `with` block;
    restart() restarts it on its port, outage() and hold() meet its lookups with faults, and
    reset() drops them and has its lists of answer times begin again, as at its start."""

    def __init__(self, fake, *args):
        self.child = subprocess.Popen([fake, *map(str, args)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      text=True)
        line = self.child.stdout.readline().strip()
        if not line:
            self.child.wait(timeout=10)
            sys.exit(f"{fake} did not start")
        self.port = int(line)

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def command(self, line):
        """Sends the fake one line of its commands and waits until it is done: the seconds that
        took."""
        began = time.monotonic()
        self.child.stdin.write(line + "\n")
        self.child.stdin.flush()
        if self.child.stdout.readline().strip() != str(self.port):
            raise RuntimeError(f"the fake ledger did not do {line!r}")
        return time.monotonic() - began

    def restart(self, away):
        """Stops the ledger (its calls cancelled, its connections and its port closed) and has it
        serve again on its port `away` seconds after the stop began, as a server does that
        restarts; returns once it serves again: the seconds it took."""
        return self.command(f"restart {round(away * 1000)}")

    def outage(self, length, code):
        """Every lookup that arrives in the next `length` seconds is answered the gRPC status
        `code` (a name; the REST side answers UNAVAILABLE 503, DEADLINE_EXCEEDED 504) at once;
        returns once it is over (so that a run which ended first leaves none to the next):
        its length."""
        self.command(f"outage {round(length * 1000)} {code}")
        time.sleep(length)
        return length

    def outage_at_next(self, length, code, record, within, held=None):
        """The same outage, its `length` counted from the next lookup that arrives (which it
        answers too), so that it meets at least that one: its length, once it is over (`record`,
        the fake's record, shows when it began); None when no lookup came within `within`
        seconds (the outage dropped, so that it meets nothing of the next run). With `held`
        (seconds, count), the first `count` lookups that arrive after the outage are answered
        that late (the lookups that the outage answers do not count); what is left of that hold
        when the run ends stays until reset()."""
        self.command(f"outage {round(length * 1000)} {code} next")
        if held:
            self.command(f"hold {round(held[0] * 1000)} {held[1]}")
        # A lookup recorded from here on arrived after the outage was set.
        if not wait_for_lookup(record, record.stat().st_size, time.monotonic() + within):
            self.command(f"outage 0 {code}")
            if held:
                self.command("hold 0 0")
            return None
        time.sleep(length)
        return length

    def hold(self, wait, count, within):
        """The next `count` lookups that arrive within `within` seconds are answered after `wait`
        seconds; returns once `within` is over (the holds left then are dropped, so that a run
        which ended first leaves none to the next): `wait`."""
        self.command(f"hold {round(wait * 1000)} {count}")
        time.sleep(within)
        self.command("hold 0 0")
        return wait

    def hold_at(self, wait, arrivals):
        """The lookups that arrive `arrivals`-th from now (rising numbers from 1) are answered
        after `wait` seconds; what is left of the hold when the run ends stays until reset().
        Returns `wait`."""
        self.command(f"hold {round(wait * 1000)} at {' '.join(map(str, arrivals))}")
        return wait

    def reset(self):
        """Drops the outage and the hold set so far, and has every list of answer times begin
        again with its first: the next run meets the ledger as it started."""
        self.command("reset")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.child.stdin.close()
        self.child.wait(timeout=10)
        self.child.stdout.close()


# A relay that counts connections and goes down.

_RESET = struct.pack("ii", 1, 0)  # SO_LINGER on with no time: close() sends a reset


class Relay:
    """A TCP relay on 127.0.0.1 (a free port) before the port `upstream`, for the length of a
    `with` block: it counts the connections it accepts and passes the bytes both ways.
    reset_all() resets every connection it carries at that moment; refuse(length) has new
    connections refused for a while; down() takes it down for good, as a ledger that stops and
    stays away: every joined pair is closed, and every later connection is reset as soon as it
    is accepted (counted in `refused`). With `cut_after`, the first connection's bytes from
    upstream end after that many: the relay passes them and closes both ends (`cut` is set
    once it did)."""

    def __init__(self, upstream, cut_after=None):
        self.upstream = upstream
        self.accepted = 0
        self.refused = 0
        self.went_down = None
        self.cut_after = cut_after
        self.cut = False
        self._down = False
        self._closing = False
        self._lock = threading.Lock()
        self._wake_r, self._wake_w = os.pipe()  # readable once down: wakes every pump
        self._resets = {}  # a live pump's own pipe: written to reset its pair
        self._listening = threading.Event()
        self._listener = self._listen(0)
        self.port = self._listener.getsockname()[1]
        self._listening.set()
        self._pumps = []
        self._acceptor = threading.Thread(target=self._accept, daemon=True)
        self._acceptor.start()

    @staticmethod
    def _listen(port):
        listener = socket.socket()
        # The port is bound again after refuse(), while connections it accepted still hold it.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(512)
        return listener

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def down(self):
        with self._lock:
            if not self._down:
                self._down = True
                self.went_down = time.monotonic()
                os.write(self._wake_w, b"x")

    def reset_all(self):
        """Resets both ends of every connection it carries now; later ones pass as before.
        Returns how many it reset."""
        with self._lock:  # a pump closes its pipe under the lock
            for pipe in self._resets.values():
                os.write(pipe, b"x")
            return len(self._resets)

    def refuse(self, length):
        """New connections are refused (the listening socket closed) for `length` seconds, the
        ones it carries passing on; then it listens on its port again. Returns the seconds the
        port refused."""
        with self._lock:
            self._listening.clear()
            listener = self._listener
        began = time.monotonic()
        self._close_listener(listener)
        time.sleep(length)
        listener = self._listen(self.port)
        with self._lock:
            self._listener = listener
            self._listening.set()
        return time.monotonic() - began

    @staticmethod
    def _close_listener(listener):
        try:
            listener.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        listener.close()

    def _accept(self):
        while True:
            self._listening.wait()
            with self._lock:
                listener = self._listener
            if self._closing:
                return
            try:
                conn, _ = listener.accept()
            except OSError:
                if self._closing:
                    return
                continue  # closed by refuse(): wait until it listens again
            with self._lock:
                self.accepted += 1
                first = self.accepted == 1
                down = self._down
                if down:
                    self.refused += 1
            if down:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, _RESET)
                conn.close()
                continue
            try:
                upstream = socket.create_connection(("127.0.0.1", self.upstream))
            except OSError:
                conn.close()
                continue
            reset_r, reset_w = os.pipe()
            with self._lock:
                self._resets[reset_r] = reset_w
            cut = self.cut_after if first else None
            pump = threading.Thread(target=self._pump, args=(conn, upstream, reset_r, cut), daemon=True)
            self._pumps.append(pump)
            pump.start()

    def _pump(self, a, b, reset_r, cut):
        peers = {a: b, b: a}
        left = cut  # bytes from upstream still to pass, when cut
        try:
            while True:
                ready, _, _ = select.select([a, b, self._wake_r, reset_r], [], [])
                if self._wake_r in ready:
                    return
                if reset_r in ready:
                    for sock in (a, b):
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, _RESET)
                    return
                for sock in ready:
                    data = sock.recv(1 << 16)
                    if not data:
                        return
                    if sock is b and left is not None:
                        data = data[:left]
                        left -= len(data)
                    peers[sock].sendall(data)
                    if left == 0:
                        self.cut = True
                        return
        except OSError:
            return
        finally:
            a.close()
            b.close()
            with self._lock:
                os.close(self._resets.pop(reset_r))
            os.close(reset_r)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.down()
        with self._lock:
            self._closing = True
            listener = self._listener
            self._listening.set()
        self._close_listener(listener)
        self._acceptor.join(timeout=5)
        for pump in self._pumps:
            pump.join(timeout=5)
        os.close(self._wake_r)
        os.close(self._wake_w)


def wait_for_lookup(record, since, until, stop=None):
    """Waits until the fake's record (after byte `since`) shows a lookup: True; False when the
    monotonic time `until` comes first, or the event `stop` is set."""
    with open(record, "rb") as calls:
        calls.seek(since)
        seen = b""
        while time.monotonic() < until and not (stop and stop.is_set()):
            seen += calls.read()
            if b"/GetIndexedAccount" in seen:
                return True
            time.sleep(0.002)
    return False


# Runs with a fault at a set time into them.

def faulted_run(argv, cwd, env, at=None, fault=None, timeout=120):
    """Runs argv to its end with `fault()` called `at` seconds after its start (from a thread of
    its own, waited for before this returns), or just before it starts when `at` is None (no
    fault without one): (wall, status, stdout, stderr, what fault() returned)."""
    result, errors = [], []
    thread = None
    if fault is not None and at is None:
        result.append(fault())
    elif fault is not None:
        start = time.monotonic()

        def later():
            time.sleep(max(0.0, start + at - time.monotonic()))
            try:
                result.append(fault())
            except Exception as e:  # raised again once the run is over
                errors.append(e)
        thread = threading.Thread(target=later, daemon=True)
        thread.start()
    wall, status, out, err = attempt(argv, cwd, env, timeout=timeout)
    if thread is not None:
        thread.join()
    if errors:
        raise errors[0]
    return wall, status, out, err, (result[0] if result else None)


def outage(nginx, length):
    """A fault: nginx answers the lookups with its outage status for `length` seconds."""
    def fault():
        nginx.outage_file.touch()
        time.sleep(length)
        nginx.outage_file.unlink()
        return length
    return fault


def restart(ledger, away):
    """A fault: the ledger restarts, away for `away` seconds."""
    return lambda: ledger.restart(away)


# Rows that compare each build's runs with a fault against its runs without.

# One case of a row: its name, the server arguments of r42, the environment of the runs, the
# fault (a function), when it comes (seconds into the run), and how much longer than its median
# run without the fault a run with it may take.
Case = namedtuple("Case", "name server env fault at allowance")


class Results:
    """Per (case name, build label): the walls of the runs without the fault and with it, the
    faults' own lengths, and the failed runs (and which of them a table has listed already)."""

    def __init__(self):
        self.clean, self.faulted, self.lengths, self.failures = {}, {}, {}, {}
        self.listed = set()

    def add(self, key, faulted, wall, ok, length, failure):
        if faulted and length is not None:
            self.lengths.setdefault(key, []).append(length)
        if ok:
            (self.faulted if faulted else self.clean).setdefault(key, []).append(wall)
        else:
            self.failures.setdefault(key, []).append(failure)


def expected_outputs(build_list, address, find, folder, env):
    """What each build prints for `find` run straight against the plain gRPC ledger at
    `address`, by label; exits the driver when one fails."""
    expected = {}
    for build in build_list:
        _, status, expected[build.label], err = attempt([build.r42, "-s", address, "--no-tls", *find], folder, env)
        if status != 0:
            sys.exit(f"the direct run of {build.label} failed ({status}): {err.decode(errors='replace')}")
    return expected


def run_cases(cases, build_list, runs, find, folder, expected, results):
    """`runs` rounds of every case for every build, without its fault and with it: the cases, the
    builds and the two kinds of run each in turn, reversed every other round, so that what the
    machine does meanwhile meets every build alike. `expected` maps a build's label to what its
    runs must print. Adds to `results`."""
    for i in range(runs):
        for case in turns(cases, i):
            for build in turns(build_list, i):
                for faulted in turns((False, True), i):
                    wall, status, out, err, length = faulted_run(
                        [build.r42, *case.server, *find], folder, case.env,
                        at=case.at, fault=case.fault if faulted else None)
                    ok = status == 0 and out == expected[build.label]
                    failure = None if ok else (
                        f"{case.name}, {build.label}, {'with' if faulted else 'without'} the fault, run {i + 1}: "
                        f"status {status}, {len(out)} of {len(expected[build.label])} bytes: "
                        f"{' '.join(err.decode(errors='replace').split())[:300]}")
                    results.add((case.name, build.label), faulted, wall, ok, length, failure)


def print_cases(title, cases, build_list, results):
    """The table of `cases`, a block per build side by side: the median wall without the fault,
    the median and the slowest with it, the limit (that median without plus the case's
    allowance) and the verdict; then the failures and the faults' lengths. Returns the goals as
    (text, met): per case and build, every run succeeds and every faulted run is within the
    limit (those of a case that an earlier table showed, only there)."""
    ms = lambda s: f"{s * 1000:.0f}" if s is not None else "-"
    width = max(len(c.name) for c in cases) + 2
    print(title)
    print(f"  {'':{width}}" + "".join(f"| {b.label:<41}" for b in build_list))
    print(f"  {'case':{width}}" + f"| {'clean':>7} {'fault':>7} {'max':>7} {'limit':>7}  {'goal':<8}" * len(build_list))
    goals = []
    for case in cases:
        line = f"  {case.name:{width}}"
        for build in build_list:
            key = (case.name, build.label)
            clean, faulted = results.clean.get(key, []), results.faulted.get(key, [])
            failed = results.failures.get(key, [])
            base = statistics.median(clean) if clean else None
            limit = base + case.allowance if base is not None else None
            met = not failed and bool(faulted) and limit is not None and max(faulted) <= limit
            line += (f"| {ms(base):>7} {ms(statistics.median(faulted) if faulted else None):>7} "
                     f"{ms(max(faulted) if faulted else None):>7} {ms(limit):>7}  {verdict(met):<8}")
            if key not in results.listed:  # a case in two tables has its goal once
                goals.append((f"{case.name}, {build.label}: every run succeeds, each with the fault within its "
                              f"median without it + {case.allowance:.1f} s", met))
        print(line)
    for case in cases:
        for build in build_list:
            key = (case.name, build.label)
            if key in results.listed:
                continue
            results.listed.add(key)
            for failure in results.failures.get(key, []):
                print(f"  failed: {failure}")
    lengths = [x for case in cases for b in build_list for x in results.lengths.get((case.name, b.label), [])]
    if lengths:
        print(f"  (faults lasted {min(lengths) * 1000:.0f}..{max(lengths) * 1000:.0f} ms; times in ms; "
              f"clean: median without the fault; fault, max: median and slowest with it)")
    return goals


def foreign_ca(folder):
    """A CA certificate (PEM) that issued none of the fakes' certificates: what a client trusts
    when the server's certificate is not one it should accept."""
    key, cert = folder / "foreign-ca.key", folder / "foreign-ca.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/CN=r42 bench foreign CA", "-days", "1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert
