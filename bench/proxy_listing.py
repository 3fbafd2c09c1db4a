#!/usr/bin/env python3
"""Whole runs of `r42 find accounts` through nginx as the TLS front of a slow ledger.

Starts r42_fake_ledger twice, over gRPC and with its REST side (--http), both listing N accounts
whose every lookup answers after 20 ms, and r42_nginx (Debian's nginx, configured as the tests
configure it) in front of them: a gRPC front (grpc_pass), a REST front over TLS with HTTP/2 and
one over TLS with HTTP/1.1 only. Then:

1. 1,000 accounts through each front at nginx's defaults (keepalive_requests 1000,
   http2_max_concurrent_streams 128): R runs, the order of the fronts turned every other round;
   median wall time and the TLS connections of each run (the distinct $connection of the
   front's port in nginx's access log).
2. One row per --keepalive-requests N: the same 1,000 accounts through the gRPC and REST h2
   fronts of an nginx that closes every connection after N requests (a GOAWAY refusing the
   streams above its last stream id), R runs each, against the defaults' median.
3. One row per --max-streams N: the REST h2 front of an nginx that lets a connection have N
   streams at once, against the defaults' REST HTTP/1.1 median.
4. One row per --grpc-max-streams N (default 8 and 1): the gRPC and REST h2 fronts of an nginx
   that lets a connection have N streams at once, gRPC against REST h2 of the same row.
5. 1,500 accounts with nginx's default keepalive_requests (1,000 requests per connection, so
   that a connection closes while lookups are in flight): R runs through each front.
6. Lookups held back by the front, 1,000 accounts through each front, R runs: nginx answers
   the lookups 503 (and in another row 502) by itself from the start of a run until 0.3 s
   after the first lookup met that, as a front does while its backend restarts; and nginx
   passes on at most 1,000 lookups a second (limit_req rate=1000r/s burst=50 nodelay).
7. A listing of 1,000 accounts from r42_refusing_server, which answers the listing and then
   refuses every stream (RST_STREAM with REFUSED_STREAM), over gRPC and REST h2: R runs each.
8. `find transfers -a A -e` of --transfers N one-step transfers (default 100: 400 account
   lookups, the accounts and then their parents, each answered after 20 ms) through each
   front, R runs each without an outage and with the lookups' outage of 6. answered 503.
9. One row per --silent-backend-timeout T (default 2): 1,000 accounts through each front of an
   nginx whose lookups go to a backend that takes connections and never answers, so that nginx
   answers each lookup 504 after T s (proxy_connect_timeout and proxy_read_timeout T): R runs
   each; wall time and the front's 504s.
10. (--rows outage) Lookups that meet a short outage: 1,000 accounts whose lookups answer after
   times drawn uniformly from 300-700 ms (one fixed sequence, taken in turn), from 1.7 s into a
   run nginx answers them 503 by itself for 0.3 s, through the gRPC, REST h2 and REST HTTP/1.1
   fronts and the gRPC front at http2_max_concurrent_streams 8; and REST straight to the ledger,
   where no front answers 503, with the ledger restarting instead (below).
11. (--rows restart) The same 1,000 accounts while the ledger restarts from 1.7 s into a run:
   r42_fake_ledger stops (its calls cancelled, its connections closed) and starts again on its
   port 0.5 s later; gRPC and REST straight to the ledger, and through each front of nginx.
   Rows 10 and 11 run R times per case and build without the fault and with it, the cases,
   builds and the two kinds of run in turn (reversed every other round); the table shows, per
   build side by side, the median without the fault, the median and slowest with it, and the
   limit.
12. (--rows limits) Stream limits per connection: 1,000 accounts through the gRPC and REST h2
   fronts of nginx with http2_max_concurrent_streams 8, 16, 16 behind a link of 60 ms round trip
   (a relay that holds what it passes for 30 ms each way), 19 with lookups answered after 200 ms,
   32, 48, and at nginx's defaults: R runs each of gRPC by every build and of REST h2 by the last
   build, in turn (reversed every other round); the median and connections of each, gRPC against
   REST h2 of the same row.

Goals: every run succeeds and prints what a direct run prints; REST over HTTP/2 at the defaults
uses at most ceil(1,000 / 128) connections and is faster than HTTP/1.1 over TLS; at
keepalive_requests 50 the median is at most 1.5 times the same front's default median, at 10
at most 4 times; with max streams 8 REST h2 takes at most 1.2 times the HTTP/1.1 median, and
gRPC at most 2 times REST h2's median behind the same front; with the outage at most 4 times
the same front's default median; behind limit_req at most 3 times the limiter's own floor
(1,000 lookups at 1,000 a second: 1 s); against the refusing server every run fails (exit 1, an
error naming the refusal) within 15 s and the server sees no lookup more than 13 times (the
lookups' resend rule); `find transfers -e` with the outage at most 4 times the same front's
median without it, every run printing what a direct run prints; behind the silent backend
every run fails (exit 1, an error naming the 504) within about two of the front's time-outs (at
most 2.5 T) and the front answers at most twice the lookups' window (2 x 256) of lookups 504;
with a fault (10., 11.) every run succeeds and prints what a direct run prints, and each run with
the fault takes at most the same case's median without it, plus the fault's length (0.3 s of
503s, 0.5 s away), two back-offs (0.1 s + 0.2 s) and two of the slowest answers (2 x 0.7 s), for
every build; behind stream limits (12.) every run succeeds, and gRPC takes at most 2 times REST
h2's median at 8 streams, 1.5 times at 16 to 48 and 1.2 times at the defaults, for every build
after the first (the build before; the only one when alone).

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger r42_nginx r42_refusing_server
    python3 bench/proxy_listing.py [-n RUNS] [--keepalive-requests N ...] [--max-streams N ...]
                                   [--grpc-max-streams N ...] [--transfers N]
                                   [--silent-backend-timeout T ...] [--rows fronts,outage,restart,limits]
                                   [--build DIR ...]
--rows picks rows: fronts (1. to 9.), outage (10.), restart (11.), limits (12.); all by default.
With --build (repeatable), r42 comes from each build folder named (e.g. --build /work/before
--build /work/after): rows 10 to 12 run every one of them in turn and show them side by side,
rows 1 to 9 run the first. The fakes always come from R42_BUILD_DIR (an older build's fake
ledger may not restart).
For example, the rows of faults alone, an older build against a newer one:
    python3 bench/proxy_listing.py -n 3 --rows outage,restart --build /work/before --build /work/after
and the stream limits alone, the build before against this one's:
    python3 bench/proxy_listing.py -n 5 --rows limits --build /work/before --build build
"""

import argparse
import asyncio
import contextlib
import json
import math
import socket
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

from faults import (BACKOFFS_S, SLOWEST_S, Case, Ledger, Results, add_build_options, builds, expected_outputs, outage,
                    print_cases, restart, run_cases, spread_delays, turns)
from find_transfers import account_info, transfers_page
from r42bench import at_least, attempt, binaries, fake_ledger, listing_script, scratch, verdict

ACCOUNT_ID = "01800002000000000500000000000003"
OWNER = "AQID"
DELAY_MS = 20
SMALL, LARGE = 1000, 1500
FRONTS = ("gRPC", "REST h2", "REST h1.1")


def ledger_script(folder, count):
    """The script of a listing of `count` records whose every lookup answers after DELAY_MS."""
    return listing_script(folder, count, ACCOUNT_ID, DELAY_MS)


class Nginx:
    """r42_nginx before the two fakes, for the length of a `with` block."""

    def __init__(self, program, grpc_upstream, http_upstream, args):
        self.child = subprocess.Popen([program, "--grpc-upstream", grpc_upstream, "--http-upstream", http_upstream,
                                       *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.child.stdout.readline()
        if not line:
            self.child.wait(timeout=10)
            sys.exit(f"{program} did not start")
        fronts = json.loads(line)
        self.ca_file = fronts["ca_file"]
        self.access_log = Path(fronts["access_log"])
        self.outage_file = Path(fronts["outage_file"])
        self.ports = {"gRPC": fronts["grpc"], "REST h2": fronts["rest_h2"], "REST h1.1": fronts["rest_h1"]}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.child.stdin.close()
        self.child.wait(timeout=15)

    def server_args(self, front):
        address = f"127.0.0.1:{self.ports[front]}"
        return ["-s", address] if front == "gRPC" else ["--http", "-s", address]

    def log_size(self):
        return self.access_log.stat().st_size if self.access_log.exists() else 0

    def connections(self, front, since):
        """The distinct connections of `front` in the access log's lines after byte `since`. nginx
        writes a line as its request ends, which may trail the client's exit a moment."""
        time.sleep(0.05)
        port = str(self.ports[front])
        with open(self.access_log, "rb") as log:
            log.seek(since)
            fields = [line.split() for line in log.read().decode(errors="replace").splitlines()]
        return len({f[0] for f in fields if f[1:2] == [port]})


@contextlib.contextmanager
def fronted(programs, script, nginx_args, folder, env, find):
    """The two fakes with `script` behind r42_nginx with `nginx_args`, for the length of the
    block: yields (nginx, the environment of runs through it, what a direct run of `find` prints)."""
    r42, fake, nginx_program = programs
    with contextlib.ExitStack() as stack:
        grpc = stack.enter_context(fake_ledger(fake, "--script", script))
        http = stack.enter_context(fake_ledger(fake, "--http", "--script", script))
        nginx = stack.enter_context(Nginx(nginx_program, grpc, http, nginx_args))
        run_env = dict(env, SSL_CERT_FILE=nginx.ca_file)
        _, status, expected, err = attempt([r42, "-s", grpc, "--no-tls", *find], folder, run_env)
        if status != 0:
            sys.exit(f"the direct run failed ({status}): {err.decode(errors='replace')}")
        yield nginx, run_env, expected


# How far a row may be from its reference: keepalive_requests N -> factor of the same front's
# default median; max streams -> factor of the default REST HTTP/1.1 median.
KEEPALIVE_GOALS = {50: 1.5, 10: 4.0}
STREAMS_GOAL = 1.2

# Against a server that refuses every stream: the most sendings of one lookup, and the longest run.
REFUSED_MOST_SENDINGS = 13
REFUSED_MAX_WALL = 15.0


def refusing_run(r42, program, front, argv, folder, env, accounts=SMALL):
    """One run of r42 with `argv` (its command) against a fresh r42_refusing_server listing
    `accounts` accounts, over `front` ("gRPC" or "REST h2"): (wall, status, most sendings of one
    lookup, requests, connections, whether the error names the refusal)."""
    server = subprocess.Popen([program, "--accounts", str(accounts)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        started = json.loads(server.stdout.readline())
        address = f"127.0.0.1:{started['port']}"
        server_args = ["-s", address] if front == "gRPC" else ["--http", "-s", address]
        wall, status, _, err = attempt([r42, *server_args, *argv], folder,
                                       dict(env, SSL_CERT_FILE=started["ca_file"]), timeout=60)
    finally:
        server.stdin.close()
    counts = json.loads(server.stdout.readline() or "{}")
    server.wait(timeout=10)
    text = err.decode(errors="replace")
    named = "REFUSED_STREAM" in text or "RST_STREAM with error code 7" in text
    return wall, status, counts.get("most_of_one"), counts.get("requests"), counts.get("connections"), named


def refusing_rows(r42, program, runs):
    """Row 7: `find accounts` of 1,000 accounts from r42_refusing_server over gRPC and REST h2,
    `runs` runs each, one server per run; prints the row and returns its goals."""
    results = {}  # front -> [(wall, status, most sendings of one lookup, requests, connections, named)]
    with scratch() as (folder, key, env):
        find = ["-k", str(key), "find", "accounts", "-o", OWNER, "-f", "json"]
        for i in range(runs):
            for front in ("gRPC", "REST h2") if i % 2 == 0 else ("REST h2", "gRPC"):
                results.setdefault(front, []).append(refusing_run(r42, program, front, find, folder, env))
    print(f"find accounts of {SMALL} accounts from a server that refuses every stream; {runs} runs each")
    print(f"  {'front':10} {'median ms':>10} {'max ms':>8} {'exit':>6} {'most per lookup':>16} {'requests':>10} "
          f"{'connections':>12}")
    goals = []
    for front, rows in results.items():
        walls = [r[0] for r in rows]
        most = [r[2] for r in rows if r[2] is not None]
        print(f"  {front:10} {statistics.median(walls) * 1000:10.1f} {max(walls) * 1000:8.1f} "
              f"{','.join(sorted({str(r[1]) for r in rows})):>6} {max(most) if most else '-':>16} "
              f"{max(r[3] or 0 for r in rows):>10} {max(r[4] or 0 for r in rows):>12}")
        goals.append((f"{front} against the refusing server: exit 1 naming the refusal, within "
                      f"{REFUSED_MAX_WALL:.0f} s, at most {REFUSED_MOST_SENDINGS} sendings per lookup",
                      all(r[1] == 1 and r[5] and r[0] <= REFUSED_MAX_WALL and r[2] is not None
                          and r[2] <= REFUSED_MOST_SENDINGS for r in rows)))
    return goals


# gRPC behind a front that lets a connection have few streams at once, against REST h2 behind the
# same front: gRPC at most this factor of REST h2's median where a goal is set.
GRPC_STREAMS_GOALS = {8: 2.0}


def grpc_streams_rows(limits):
    """The rows of gRPC and REST h2 behind nginx at http2_max_concurrent_streams N."""
    return [(f"gRPC, max streams {n}", ["--http2-max-concurrent-streams", str(n)], ("gRPC", "REST h2"))
            for n in limits]


def grpc_streams_goals(limits, median):
    """(text, met) of each row's goal: gRPC against REST h2 of the same row."""
    goals = []
    for n in limits:
        if n not in GRPC_STREAMS_GOALS:
            continue
        row = f"gRPC, max streams {n}"
        grpc, rest = median(row, "gRPC"), median(row, "REST h2")
        met = grpc is not None and rest is not None and grpc <= GRPC_STREAMS_GOALS[n] * rest
        ratio = f" ({grpc / rest:.2f}x)" if grpc is not None and rest else ""
        goals.append((f"gRPC at max streams {n} at most {GRPC_STREAMS_GOALS[n]}x REST h2 there{ratio}", met))
    return goals


# Lookups held back by the front (5.): a short outage answered by nginx itself, a rate limit.
OUTAGE_S = 0.3
OUTAGE_GOAL = 4.0  # times the same front's default median
LIMIT_RATE, LIMIT_BURST = 1000, 50
LIMIT_GOAL = 3.0   # times the limiter's own floor
HELD_BACK = [("outage 503", ["--outage-status", "503"], 503),
             ("outage 502", ["--outage-status", "502"], 502),
             (f"limit_req {LIMIT_RATE}r/s", ["--limit-req-rate", str(LIMIT_RATE),
                                             "--limit-req-burst", str(LIMIT_BURST)], None)]


class Outage(threading.Thread):
    """The lookups' outage of `nginx`, on from now until OUTAGE_S after the first line of
    `front` in the access log (after byte `since`) with `status`, or 10 s at most."""

    def __init__(self, nginx, front, status, since):
        super().__init__(daemon=True)
        self.nginx, self.port, self.status, self.since = nginx, str(nginx.ports[front]), str(status), since
        self.nginx.outage_file.touch()
        self.start()

    def run(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not self.met():
            time.sleep(0.005)
        time.sleep(OUTAGE_S)
        self.nginx.outage_file.unlink()

    def met(self):
        with open(self.nginx.access_log, "rb") as log:
            log.seek(self.since)
            return any(line.split()[1:3] == [self.port, self.status]
                       for line in log.read().decode(errors="replace").splitlines())


def held_run(r42, front_env, front, find, folder, status, label, walls, failures):
    """One run of `find` through `front` of front_env (what fronted() yields), with the lookups'
    Outage answered `status` unless that is None: its wall time goes to `walls` when it printed
    what a direct run prints, else a line starting with `label` to `failures`."""
    nginx, run_env, expected = front_env
    outage = Outage(nginx, front, status, nginx.log_size()) if status else None
    wall, code, out, err = attempt([r42, *nginx.server_args(front), *find], folder, run_env)
    if outage:
        outage.join()
    if code != 0 or out != expected:
        failures.append(f"{label}: status {code}, {len(out)} of {len(expected)} bytes: "
                        f"{err.decode(errors='replace').strip()[:300]}")
    else:
        walls.append(wall)


def held_back(runs, programs, reference):
    """Runs the rows of 5.; prints their table and returns their goals as (text, met)."""
    r42 = programs[0]
    walls, failures = {}, []
    with scratch() as (folder, key, env):
        find = ["-k", str(key), "find", "accounts", "-o", OWNER, "-f", "json"]
        script = ledger_script(folder, SMALL)
        for row, nginx_args, status in HELD_BACK:
            with fronted(programs, script, nginx_args, folder, env, find) as front_env:
                for i in range(runs):
                    for front in (FRONTS if i % 2 == 0 else tuple(reversed(FRONTS))):
                        held_run(r42, front_env, front, find, folder, status, f"{row}, {front}, run {i + 1}",
                                 walls.setdefault((row, front), []), failures)

    floor = SMALL / LIMIT_RATE
    print(f"lookups held back: an outage of {OUTAGE_S} s from the first lookup that met it; limit_req "
          f"rate={LIMIT_RATE}r/s burst={LIMIT_BURST} nodelay (floor {floor:.1f} s); {runs} runs per front and row")
    print(f"  {'row':26} {'front':10} {'median ms':>10} {'vs ref':>7}  {'range ms':>15}  goal")
    goals = []
    for row, _, status in HELD_BACK:
        for front in FRONTS:
            values = walls.get((row, front))
            m = statistics.median(values) if values else None
            ref, goal = (reference(front), OUTAGE_GOAL) if status else (floor, LIMIT_GOAL)
            ratio = m / ref if m is not None and ref else None
            what = f"{OUTAGE_GOAL}x default" if status else f"{LIMIT_GOAL}x floor"
            print(f"  {row:26} {front:10} {m * 1000 if m is not None else float('nan'):10.1f} "
                  f"{f'{ratio:.2f}x' if ratio is not None else '-':>7}  "
                  f"{f'{min(values) * 1000:.0f}..{max(values) * 1000:.0f}' if values else '-':>15}  {what}")
            goals.append((f"{front} at {row} at most {what}", ratio is not None and ratio <= goal))
    for failure in failures:
        print(f"  failed: {failure}")
    goals.append((f"every held-back run succeeds", not failures))
    return goals


# `find transfers -e` (8.): without the lookups' outage, and with it answered ENRICHED_OUTAGE.
ENRICHED_OUTAGE = 503
ENRICHED_ROWS = ("no outage", f"outage {ENRICHED_OUTAGE}")


def transfers_script(folder, count):
    """The script of a page of `count` one-step transfers whose every account lookup answers,
    after DELAY_MS, an account with a parent (four lookups per transfer); returns its path."""
    (folder / f"transfers-{count}.bin").write_bytes(transfers_page(count))
    (folder / "account-info.bin").write_bytes(account_info())
    script = folder / f"transfers-{count}.json"
    script.write_text(json.dumps({"ListTransfers": {"file": f"transfers-{count}.bin"},
                                  "GetAccountInfo": {"file": "account-info.bin", "delay_ms": DELAY_MS}}))
    return script


def enriched_rows(count, runs, programs):
    """Runs the rows of 8.; prints their table and returns their goals as (text, met)."""
    r42 = programs[0]
    walls, failures = {}, []
    with scratch() as (folder, key, env):
        find = ["-k", str(key), "find", "transfers", "-a", ACCOUNT_ID, "-e", "-f", "json"]
        script = transfers_script(folder, count)
        with fronted(programs, script, ["--outage-status", str(ENRICHED_OUTAGE)], folder, env, find) as front_env:
            for i in range(runs):
                for front in (FRONTS if i % 2 == 0 else tuple(reversed(FRONTS))):
                    for row in (ENRICHED_ROWS if i % 2 == 0 else tuple(reversed(ENRICHED_ROWS))):
                        status = ENRICHED_OUTAGE if row != "no outage" else None
                        held_run(r42, front_env, front, find, folder, status, f"{row}, {front}, run {i + 1}",
                                 walls.setdefault((row, front), []), failures)

    print(f"find transfers -e of {count} transfers ({4 * count} lookups, each after {DELAY_MS} ms) through nginx, "
          f"with an outage of the lookups of {OUTAGE_S} s answered {ENRICHED_OUTAGE}; {runs} runs per front and row")
    print(f"  {'row':26} {'front':10} {'median ms':>10} {'vs ref':>7}  {'range ms':>15}")
    goals = []
    for front in FRONTS:
        medians = {}
        for row in ENRICHED_ROWS:
            values = walls.get((row, front))
            medians[row] = statistics.median(values) if values else None
            ratio = (medians[row] / medians["no outage"] if row != "no outage" and medians[row] is not None
                     and medians["no outage"] else None)
            print(f"  {row:26} {front:10} {medians[row] * 1000 if medians[row] is not None else float('nan'):10.1f} "
                  f"{f'{ratio:.2f}x' if ratio is not None else '-':>7}  "
                  f"{f'{min(values) * 1000:.0f}..{max(values) * 1000:.0f}' if values else '-':>15}")
            if row != "no outage":
                goals.append((f"find transfers -e, {front}, {row} at most {OUTAGE_GOAL}x without it"
                              + (f" ({ratio:.2f}x)" if ratio is not None else ""),
                              ratio is not None and ratio <= OUTAGE_GOAL))
    for failure in failures:
        print(f"  failed: {failure}")
    goals.append(("every find transfers -e run succeeds", not failures))
    return goals


# A front whose backend never answers the lookups (9.): the listing fails within this many of the
# front's time-outs, and the front answers at most this many windows of lookups 504.
SILENT_GOAL_TIMEOUTS = 2.5
SILENT_GOAL_WINDOWS = 2
WINDOW = 256


@contextlib.contextmanager
def silent_backend():
    """A listening socket on 127.0.0.1 that never accepts: the kernel takes the connections, and
    nothing ever answers on them. Yields (its address, a function that empties its queue)."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(4096)
        listener.setblocking(False)

        def drain():
            while True:
                try:
                    listener.accept()[0].close()
                except BlockingIOError:
                    return
        yield f"127.0.0.1:{listener.getsockname()[1]}", drain


def count_status(nginx, front, since, status):
    """The lines of `front` with `status` in the access log after byte `since`, once nginx has
    written those of requests that ended as the client went."""
    time.sleep(0.2)
    port = str(nginx.ports[front])
    with open(nginx.access_log, "rb") as log:
        log.seek(since)
        return sum(1 for line in log.read().decode(errors="replace").splitlines()
                   if line.split()[1:3] == [port, str(status)])


def silent_backend_rows(runs, programs, timeouts):
    """Runs the rows of 9.; prints their table and returns their goals as (text, met)."""
    r42 = programs[0]
    results = {}  # (timeout, front) -> [(wall, status, named, 504s)]
    with scratch() as (folder, key, env), silent_backend() as (backend, drain):
        find = ["-k", str(key), "find", "accounts", "-o", OWNER, "-f", "json"]
        script = ledger_script(folder, SMALL)
        for timeout in timeouts:
            nginx_args = ["--lookup-upstream", backend, "--proxy-read-timeout", str(timeout)]
            with fronted(programs, script, nginx_args, folder, env, find) as (nginx, run_env, _):
                for i in range(runs):
                    for front in (FRONTS if i % 2 == 0 else tuple(reversed(FRONTS))):
                        drain()
                        since = nginx.log_size()
                        wall, code, _, err = attempt([r42, *nginx.server_args(front), *find], folder, run_env,
                                                     timeout=30 * timeout + 60)
                        named = "504" in err.decode(errors="replace")
                        results.setdefault((timeout, front), []).append(
                            (wall, code, named, count_status(nginx, front, since, 504)))
    print(f"find accounts of {SMALL} accounts through nginx whose backend never answers the lookups (504 after "
          f"the front's time-out T); {runs} runs per front and row")
    print(f"  {'row':26} {'front':10} {'median ms':>10} {'max ms':>8} {'exit':>6} {'504s':>10}  goal")
    goals = []
    for timeout in timeouts:
        row = f"silent backend, T {timeout} s"
        most_wall, most_504 = SILENT_GOAL_TIMEOUTS * timeout, SILENT_GOAL_WINDOWS * WINDOW
        for front in FRONTS:
            rows = results.get((timeout, front), [])
            walls = [r[0] for r in rows]
            timed_out = [r[3] for r in rows]
            print(f"  {row:26} {front:10} {statistics.median(walls) * 1000:10.1f} {max(walls) * 1000:8.1f} "
                  f"{','.join(sorted({str(r[1]) for r in rows})):>6} "
                  f"{f'{min(timed_out)}..{max(timed_out)}':>10}  fails within {most_wall:g} s, "
                  f"at most {most_504} 504s")
            goals.append((f"{front} at {row}: exit 1 naming the 504 within {most_wall:g} s, "
                          f"at most {most_504} lookups answered 504",
                          bool(rows) and all(r[1] == 1 and r[2] and r[0] <= most_wall and r[3] <= most_504
                                             for r in rows)))
    return goals


# Lookups that meet a fault (rows 10 and 11): 1,000 accounts whose lookups answer after 300-700 ms,
# the fault FAULT_AT into the run: nginx answering the lookups 503 for OUTAGE_S, or the ledger
# restarting, away for AWAY_S.
FAULT_AT = 1.7
AWAY_S = 0.5
FAULT_ROWS = ("outage", "restart")


def allowance(length):
    """How much longer than its median run without the fault a run with a fault of `length`
    seconds may take: the fault, two back-offs and two of the slowest answers."""
    return length + BACKOFFS_S + 2 * SLOWEST_S


def fault_cases(setting, grpc, http, nginx, env):
    """The cases of `setting` ("direct", "nginx", "nginx, max streams 8") with the two ledgers and
    nginx (None when direct) running: [(the rows that show it, Case)]."""
    def case(name, server, fault, length, run_env=env):
        return Case(name, server, run_env, fault, FAULT_AT, allowance(length))
    rest_restart = case(f"REST direct, restart {AWAY_S} s", ["--http", "-s", http.address, "--no-tls"],
                        restart(http, AWAY_S), AWAY_S)
    if setting == "direct":
        return [(("restart",), case(f"gRPC direct, restart {AWAY_S} s", ["-s", grpc.address, "--no-tls"],
                                    restart(grpc, AWAY_S), AWAY_S)),
                (("outage", "restart"), rest_restart)]
    run_env = dict(env, SSL_CERT_FILE=nginx.ca_file)
    if setting != "nginx":
        return [(("outage",), case(f"nginx gRPC, max streams 8, outage 503 {OUTAGE_S} s",
                                   nginx.server_args("gRPC"), outage(nginx, OUTAGE_S), OUTAGE_S, run_env))]
    out = []
    for front in FRONTS:
        out.append((("outage",), case(f"nginx {front}, outage 503 {OUTAGE_S} s", nginx.server_args(front),
                                      outage(nginx, OUTAGE_S), OUTAGE_S, run_env)))
    for front in FRONTS:
        ledger = grpc if front == "gRPC" else http
        out.append((("restart",), case(f"nginx {front}, restart {AWAY_S} s", nginx.server_args(front),
                                       restart(ledger, AWAY_S), AWAY_S, run_env)))
    return out


def fault_rows(rows, build_list, runs, fake, nginx_program):
    """Runs the selected rows of FAULT_ROWS for every build, interleaved; prints their tables and
    returns their goals as (text, met)."""
    results = Results()
    shown = {row: [] for row in FAULT_ROWS}
    settings = [("direct", None), ("nginx", ["--outage-status", "503"]),
                ("nginx, max streams 8", ["--outage-status", "503", "--http2-max-concurrent-streams", "8"])]
    with scratch() as (folder, key, env):
        find = ["-k", str(key), "find", "accounts", "-o", OWNER, "-f", "json"]
        script = listing_script(folder, SMALL, ACCOUNT_ID, spread_delays(SMALL))
        for setting, nginx_args in settings:
            with contextlib.ExitStack() as stack:
                grpc = stack.enter_context(Ledger(fake, "--script", script))
                http = stack.enter_context(Ledger(fake, "--http", "--script", script))
                nginx = None if nginx_args is None else stack.enter_context(
                    Nginx(nginx_program, grpc.address, http.address, nginx_args))
                chosen = [(shows, c) for shows, c in fault_cases(setting, grpc, http, nginx, env)
                          if any(row in rows for row in shows)]
                if not chosen:
                    continue
                expected = expected_outputs(build_list, grpc.address, find, folder, env)
                run_cases([c for _, c in chosen], build_list, runs, find, folder, expected, results)
                for shows, c in chosen:
                    for row in shows:
                        if row in rows:
                            shown[row].append(c)
    goals = []
    titles = {"outage": f"find accounts of {SMALL} accounts, lookups after 300-700 ms; from {FAULT_AT} s into a run "
                        f"nginx answers them 503 for {OUTAGE_S} s (REST direct: the ledger restarts, away "
                        f"{AWAY_S} s); {runs} runs per case and build, each with and without the fault",
              "restart": f"find accounts of {SMALL} accounts, lookups after 300-700 ms; from {FAULT_AT} s into a run "
                         f"the ledger restarts on its port, away {AWAY_S} s; {runs} runs per case and build, each "
                         f"with and without the fault"}
    for row in FAULT_ROWS:
        if shown[row]:
            goals += print_cases(titles[row], shown[row], build_list, results)
    return goals


# gRPC behind fronts with a stream limit per connection (row 12), against REST h2 behind the same
# front: (row, limit or None for nginx's defaults, lookup wait ms, round trip ms of a link between
# r42 and nginx, the most gRPC's median may be as a factor of REST h2's).
LIMIT_ROWS = [("8 streams", 8, 20, 0, 2.0),
              ("16 streams", 16, 20, 0, 1.5),
              ("16 streams, 60 ms round trip", 16, 20, 60, 1.5),
              ("19 streams, 200 ms lookups", 19, 200, 0, 1.5),
              ("32 streams", 32, 20, 0, 1.5),
              ("48 streams", 48, 20, 0, 1.5),
              ("nginx's defaults", None, 20, 0, 1.2)]


class DelayRelay:
    """A TCP relay on 127.0.0.1 to `port` that holds what it passes for half of `rtt` seconds each
    way, for the length of a `with` block: a link of that round trip."""

    def __init__(self, port, rtt):
        self.target, self.half = port, rtt / 2
        self.loop = asyncio.new_event_loop()
        started = threading.Event()
        self.thread = threading.Thread(target=self._serve, args=(started,), daemon=True)
        self.thread.start()
        started.wait(10)

    def _serve(self, started):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(asyncio.start_server(self._relay, "127.0.0.1", 0))
        self.port = server.sockets[0].getsockname()[1]
        started.set()
        self.loop.run_forever()
        # The relays still open end here, each awaited once cancelled, so that none is left
        # pending when the loop closes.
        server.close()
        tasks = asyncio.all_tasks(self.loop)
        for task in tasks:
            task.cancel()
        self.loop.run_until_complete(asyncio.gather(*tasks, return_exceptions=True))
        self.loop.run_until_complete(server.wait_closed())
        self.loop.close()

    async def _relay(self, reader, writer):
        up_writer = None
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.target)
            await asyncio.gather(self._pipe(reader, up_writer), self._pipe(up_reader, writer), return_exceptions=True)
        except (OSError, asyncio.CancelledError):
            pass  # the target refused, or the relay's end (see _serve)
        finally:
            writer.close()
            if up_writer:
                up_writer.close()

    async def _pipe(self, reader, writer):
        held = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await held.get()
                await asyncio.sleep(max(0.0, due - self.loop.time()))
                if not data:
                    writer.close()
                    return
                writer.write(data)
                await writer.drain()

        delivery = asyncio.ensure_future(deliver())
        try:
            while True:
                data = await reader.read(1 << 16)
                held.put_nowait((self.loop.time() + self.half, data))
                if not data:
                    break
        except OSError:
            held.put_nowait((self.loop.time(), b""))
        await delivery

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(timeout=10)


def limit_rows(build_list, runs, fake, nginx_program):
    """Row 12: gRPC by every build of `build_list` and REST h2 by the last through each front of
    LIMIT_ROWS, `runs` runs each, in turn (reversed every other round); prints the table and
    returns as (text, met) the goals of the gRPC of every build after the first (of the only one
    when alone): the first is the build before."""
    judged = build_list[1:] or build_list
    reference = build_list[-1]
    walls, conns, failures = {}, {}, []
    with scratch() as (folder, key, env):
        find = ["-k", str(key), "find", "accounts", "-o", OWNER, "-f", "json"]
        for row, limit, delay, rtt, _ in LIMIT_ROWS:
            script = listing_script(folder, SMALL, ACCOUNT_ID, delay)
            nginx_args = ["--http2-max-concurrent-streams", str(limit)] if limit else []
            programs = (build_list[0].r42, fake, nginx_program)
            with fronted(programs, script, nginx_args, folder, env, find) as (nginx, run_env, expected), \
                    contextlib.ExitStack() as links:
                address = {}
                for front in ("gRPC", "REST h2"):
                    port = nginx.ports[front]
                    if rtt:
                        port = links.enter_context(DelayRelay(port, rtt / 1000)).port
                    address[front] = ["-s", f"127.0.0.1:{port}"] if front == "gRPC" else ["--http", "-s",
                                                                                            f"127.0.0.1:{port}"]
                runs_of_row = [("gRPC", build) for build in build_list] + [("REST h2", reference)]
                for i in range(runs):
                    for front, build in turns(runs_of_row, i):
                        since = nginx.log_size()
                        wall, status, out, err = attempt([build.r42, *address[front], *find], folder, run_env)
                        if status != 0 or out != expected:
                            failures.append(f"{row}, {front} ({build.label}), run {i + 1}: status {status}: "
                                            f"{err.decode(errors='replace').strip()[:300]}")
                            continue
                        walls.setdefault((row, front, build.label), []).append(wall)
                        conns.setdefault((row, front, build.label), []).append(nginx.connections(front, since))

    def median(row, front, label):
        values = walls.get((row, front, label))
        return statistics.median(values) if values else None

    print(f"find accounts of {SMALL} accounts through nginx with a stream limit per connection: gRPC of each build "
          f"against REST h2 ({reference.label}); {runs} runs each")
    print(f"  {'row':30} {'front':24} {'median ms':>10} {'vs REST h2':>10}  {'connections':>11}  goal")
    goals = []
    for row, _, _, _, goal in LIMIT_ROWS:
        rest = median(row, "REST h2", reference.label)
        for front, build in [("gRPC", build) for build in build_list] + [("REST h2", reference)]:
            m = median(row, front, build.label)
            ratio = m / rest if m is not None and rest and front == "gRPC" else None
            c = conns.get((row, front, build.label))
            print(f"  {row:30} {f'{front} ({build.label})':24} {m * 1000 if m is not None else float('nan'):10.1f} "
                  f"{f'{ratio:.2f}x' if ratio is not None else '-':>10}  "
                  f"{f'{min(c)}..{max(c)}' if c else '-':>11}  {f'{goal}x' if front == 'gRPC' else ''}")
            if front == "gRPC" and build in judged:
                goals.append((f"gRPC ({build.label}) at {row} at most {goal}x REST h2 there"
                              + (f" ({ratio:.2f}x)" if ratio is not None else ""),
                              ratio is not None and ratio <= goal))
    for failure in failures:
        print(f"  failed: {failure}")
    goals.append(("every run of the stream-limit rows succeeds", not failures))
    return goals


ROWS = ("fronts",) + FAULT_ROWS + ("limits",)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=at_least(1), default=5, help="runs per front and row (default 5)")
    parser.add_argument("--keepalive-requests", type=at_least(1), action="append", default=None,
                        help="a row with nginx's keepalive_requests at N (repeatable; default 50 and 10)")
    parser.add_argument("--max-streams", type=at_least(1), action="append", default=None,
                        help="a row with nginx's http2_max_concurrent_streams at N (repeatable; default 8)")
    parser.add_argument("--grpc-max-streams", type=at_least(1), action="append", default=None,
                        help="a row of gRPC against REST h2 with nginx's http2_max_concurrent_streams at N "
                             "(repeatable; default 8 and 1)")
    parser.add_argument("--transfers", type=at_least(0), default=100,
                        help="transfers of the find transfers -e rows (default 100; 0: no such rows)")
    parser.add_argument("--silent-backend-timeout", type=at_least(1), action="append", default=None,
                        help="a row through nginx whose backend never answers the lookups, nginx timing "
                             "out after T seconds (repeatable; default 2)")
    parser.add_argument("--rows", default=",".join(ROWS),
                        help=f"which rows to run, a comma-separated list of {', '.join(ROWS)} (default: all)")
    add_build_options(parser)
    args = parser.parse_args()
    rows = args.rows.split(",")
    if unknown := set(rows) - set(ROWS):
        parser.error(f"--rows: no such rows: {', '.join(sorted(unknown))}")
    fake, nginx_program, refusing = binaries("r42_fake_ledger", "r42_nginx", "r42_refusing_server")
    build_list = builds(args)
    goals = []
    if "fronts" in rows:
        goals += front_rows(args, build_list[0].r42, fake, nginx_program, refusing)
    if any(row in rows for row in FAULT_ROWS):
        goals += fault_rows(rows, build_list, args.runs, fake, nginx_program)
    if "limits" in rows:
        goals += limit_rows(build_list, args.runs, fake, nginx_program)
    for text, met in goals:
        print(f"goal: {text}: {verdict(met)}")


def front_rows(args, r42, fake, nginx_program, refusing):
    """Rows 1 to 9 with the r42 at `r42`: prints their tables and the goals of the first table,
    and returns the others' goals as (text, met)."""
    grpc_streams = args.grpc_max_streams or [8, 1]
    keepalives = args.keepalive_requests or [50, 10]
    max_streams = args.max_streams or [8]

    failures = []
    walls = {}        # (row, front) -> wall seconds of the successful runs
    connections = {}  # (row, front) -> connections of each successful run
    large_ok = {front: 0 for front in FRONTS}
    rows = [("default", [], FRONTS)]
    rows += [(f"keepalive_requests {n}", ["--keepalive-requests", str(n)], ("gRPC", "REST h2")) for n in keepalives]
    rows += [(f"max streams {n}", ["--http2-max-concurrent-streams", str(n)], ("REST h2",)) for n in max_streams]
    rows += grpc_streams_rows(grpc_streams)
    with scratch() as (folder, key, env):
        find = ["-k", str(key), "find", "accounts", "-o", OWNER, "-f", "json"]
        phases = [(SMALL, row) for row in rows] + [(LARGE, ("large", [], FRONTS))]
        for count, (row, nginx_args, fronts) in phases:
            script = ledger_script(folder, count)
            with fronted((r42, fake, nginx_program), script, nginx_args, folder, env, find) as (nginx, run_env,
                                                                                              expected):
                for i in range(args.runs):
                    for front in (fronts if i % 2 == 0 else tuple(reversed(fronts))):
                        since = nginx.log_size()
                        wall, status, out, err = attempt([r42, *nginx.server_args(front), *find], folder, run_env)
                        if status != 0 or out != expected:
                            failures.append(f"{count} accounts, {row}, {front}, run {i + 1}: status {status}, "
                                            f"{len(out)} of {len(expected)} bytes: "
                                            f"{err.decode(errors='replace').strip()[:300]}")
                        elif count == SMALL:
                            walls.setdefault((row, front), []).append(wall)
                            connections.setdefault((row, front), []).append(nginx.connections(front, since))
                        else:
                            large_ok[front] += 1

    def median(row, front):
        values = walls.get((row, front))
        return statistics.median(values) if values else None

    print(f"find accounts through nginx: {SMALL} accounts, every lookup after {DELAY_MS} ms; "
          f"{args.runs} runs per front and row")
    print(f"  {'row':26} {'front':10} {'median ms':>10} {'vs ref':>7}  connections")
    goals = []
    for row, _, fronts in rows:
        for front in fronts:
            m = median(row, front)
            if row.startswith("keepalive_requests"):
                reference = median("default", front)
            elif row.startswith("max streams"):
                reference = median("default", "REST h1.1")
            elif row.startswith("gRPC, max streams"):
                reference = median(row, "REST h2")
            else:
                reference = None
            ratio = m / reference if m is not None and reference else None
            conns = connections.get((row, front))
            print(f"  {row:26} {front:10} {m * 1000 if m is not None else float('nan'):10.1f} "
                  f"{f'{ratio:.2f}x' if ratio is not None else '-':>7}  "
                  f"{f'{min(conns)}..{max(conns)}' if conns else '-'}")
            if row.startswith("keepalive_requests"):
                n = int(row.split()[-1])
                if n in KEEPALIVE_GOALS:
                    goals.append((f"{front} at {row} at most {KEEPALIVE_GOALS[n]}x its default",
                                  ratio is not None and ratio <= KEEPALIVE_GOALS[n]))
            elif row.startswith("max streams 8"):
                goals.append((f"REST h2 at {row} at most {STREAMS_GOAL}x REST HTTP/1.1",
                              ratio is not None and ratio <= STREAMS_GOAL))
    print(f"{LARGE} accounts, default keepalive_requests: "
          + ", ".join(f"{front} {large_ok[front]}/{args.runs} succeeded" for front in FRONTS))
    for failure in failures:
        print(f"  failed: {failure}")

    limit = math.ceil(SMALL / 128)
    h2 = connections.get(("default", "REST h2"), [])
    print(f"goal: every run succeeds: {verdict(not failures)}")
    print(f"goal: REST h2 at most {limit} connections: {verdict(bool(h2) and max(h2) <= limit)} "
          f"({max(h2) if h2 else '-'})")
    h2_median, h1_median = median("default", "REST h2"), median("default", "REST h1.1")
    if h2_median is not None and h1_median is not None:
        print(f"goal: REST h2 faster than HTTP/1.1 over TLS: {verdict(h2_median < h1_median)} "
              f"({h2_median * 1000:.1f} ms against {h1_median * 1000:.1f} ms)")
    else:
        print("goal: REST h2 faster than HTTP/1.1 over TLS: missed (no successful runs to compare)")
    goals += grpc_streams_goals(grpc_streams, median)
    goals += held_back(args.runs, (r42, fake, nginx_program), lambda front: median("default", front))
    goals += refusing_rows(r42, refusing, args.runs)
    if args.transfers:
        goals += enriched_rows(args.transfers, args.runs, (r42, fake, nginx_program))
    goals += silent_backend_rows(args.runs, (r42, fake, nginx_program), args.silent_backend_timeout or [2])
    return goals


if __name__ == "__main__":
    main()
