#!/usr/bin/env python3
"""Whole runs of `r42 find accounts` of very long listings, over gRPC and over REST.

Starts r42_fake_ledger (gRPC, and its REST side with --http) listing N accounts, every lookup
answering after DELAY ms, for each N of --ids (default 40,000, 50,000 and 200,000), and runs
`r42 find accounts -f json` R times against each: median wall time and peak memory (RSS) of r42,
and the size of what it printed.

Then three rows of direct gRPC listings of 1,000 accounts:
- rounds: every lookup answering after 80 ms, 200 ms and 1 s, R runs each per build: median
  wall time against the window's rounds (ceil(1,000 / 256) lookup times);
- connections: lookups whose answer times vary (uniform 1-80 ms; 1-5 ms with a tail of 10 % at
  60 ms; 5 ms or, for 30 %, 100 ms; 20 ms with 1 ms of jitter; no wait), --connection-runs runs
  each per build, every run with its own fixed sequence of answer times (the same for every
  build): the connections that carried the lookups (the distinct client ends of the calls the
  fake ledger recorded);
- warm-up: a server whose k-th of the first 64 calls answers after 2 k ms, the later ones after
  20 ms, --connection-runs runs per build: the connections of each run.

Then three rows of lookups that meet a fault, each run for every build of --build in turn:
- restart: a direct gRPC listing of 3,000 accounts, every lookup answering after 200 ms, R runs
  without a fault and R with the ledger restarting 1 s into the run (r42_fake_ledger stopped, its
  calls cancelled and its connections closed, and started again on its port 0.5 s later);
- down: a direct gRPC listing of 1,000 accounts (lookups after 200 ms) through a TCP relay that
  goes down for good as the first lookup reaches the ledger: it closes the connections it
  carried and resets every later one as soon as it has accepted it; R runs: wall time, the
  connection attempts after it went down;
- untrusted: find accounts over gRPC and over REST from a fake ledger over TLS whose certificate
  a CA issued that the client does not trust (SSL_CERT_FILE names another CA), through a relay
  that counts the connections; R runs each.

Goals: every run succeeds; on each transport, 200,000 ids take at most 6 times the time of
40,000, and r42's peak memory stays under 1 GiB; a listing of 1,000 lookups takes at most
ceil(1,000 / 256) lookup times and 0.5 s more; answer times that vary use at most 4
connections in every run; with the restart, every run succeeds, prints what a run without it
prints and takes at most 1.2 s more than the median run without it; against the ledger down for
good every run fails within 3 s of its start after at most 24 connection attempts; against the
untrusted certificate every run fails within 0.6 s after at most 2 connections; all for every
build. A warming-up server gets at most 4 connections in every run of every build after the
first (the first is the build before; the only one is judged when alone).

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger
    python3 bench/large_listing.py [-n RUNS] [--ids N,N,...] [--delay-ms MS]
                                   [--rows sizes,rounds,connections,warm-up,restart,down,untrusted]
                                   [--connection-runs RUNS] [--r42 PATH | --build DIR ...]
--rows picks rows (all by default). With --build (repeatable), r42 comes from each build folder
named: the rows rounds, connections, warm-up, restart, down and untrusted run every one of
them in turn and show them side by side, the sizes rows run the first. The fakes always come
from R42_BUILD_DIR (an older build's fake ledger may not restart). For example, the rows of
faults alone, an older build against a newer:
    python3 bench/large_listing.py -n 3 --rows restart,down,untrusted --build /work/before --build /work/after
and the warm-up alone, the build before against this one's:
    python3 bench/large_listing.py --rows warm-up --build /work/before --build build
"""

import argparse
import contextlib
import json
import math
import os
import random
import statistics
import sys
import threading
import time

from faults import (Case, Ledger, Relay, Results, add_build_options, builds, expected_outputs, foreign_ca, print_cases,
                    restart, run_cases, turns, wait_for_lookup)
from r42bench import at_least, attempt, binaries, fake_ledger, listing_script, run, scratch, verdict

ACCOUNT_ID = "01800002000000000500000000000003"
OWNER = "AQID"
TRANSPORTS = ("gRPC", "REST")
TIME_FACTOR = 6
MEMORY_GOAL_KIB = 1 << 20

# The window of a list's lookups, and what a listing of ROUNDS_IDS may take beyond its rounds.
WINDOW = 256
ROUNDS_IDS = 1000
ROUNDS_DELAYS_MS = (80, 200, 1000)
ROUNDS_SLACK_S = 0.5
# Answer times that vary, as a function of a run's random numbers: the wait of one lookup (ms).
VARIED = (("uniform 1-80 ms", lambda r: r.randint(1, 80)),
          ("1-5 ms, 10 % at 60 ms", lambda r: 60 if r.random() < 0.1 else r.randint(1, 5)),
          ("5 ms, 30 % at 100 ms", lambda r: 100 if r.random() < 0.3 else 5),
          ("20 ms, 1 ms jitter", lambda r: r.randint(19, 21)),
          ("no wait", lambda r: 0))
MOST_CONNECTIONS = 4


def find_argv(r42, address, key):
    return [r42, "-s", address, "--no-tls", "-k", str(key), "find", "accounts", "-o", OWNER, "-f", "json"]


def rounds_rows(build_list, fake, runs):
    """Direct gRPC listings of ROUNDS_IDS accounts whose lookups answer after each of
    ROUNDS_DELAYS_MS, every build in turn: prints the rows, returns their goals as (text, met)."""
    rounds = math.ceil(ROUNDS_IDS / WINDOW)
    print(f"direct gRPC, {ROUNDS_IDS} ids, {runs} runs per build: the window's {rounds} rounds of lookups")
    goals = []
    with scratch() as (folder, key, env):
        for delay in ROUNDS_DELAYS_MS:
            script = listing_script(folder, ROUNDS_IDS, ACCOUNT_ID, delay)
            walls = {build.label: [] for build in build_list}
            with fake_ledger(fake, "--script", script) as address:
                for i in range(runs):
                    for build in turns(build_list, i):
                        walls[build.label].append(run(find_argv(build.r42, address, key), folder, env,
                                                      output="count").wall)
            goal = rounds * delay / 1000 + ROUNDS_SLACK_S
            for build in build_list:
                values = walls[build.label]
                m = statistics.median(values)
                print(f"  lookups after {delay:5} ms, {build.label:10}: median {m:6.2f} s "
                      f"({m * 1000 / delay:4.1f} lookup times), range {min(values):.2f}..{max(values):.2f} s, "
                      f"goal at most {goal:.2f} s: {verdict(m <= goal)}", flush=True)
                goals.append((f"{ROUNDS_IDS} ids, lookups after {delay} ms, {build.label}: at most {rounds} rounds "
                              f"and {ROUNDS_SLACK_S} s", m <= goal))
    return goals


def lookup_connections(r42, fake, script, folder, key, env):
    """Runs `r42` once against the fake ledger with `script`: the connections (distinct client
    ends) that carried its lookups, as the ledger recorded them."""
    record = folder / "calls.jsonl"
    record.unlink(missing_ok=True)
    with fake_ledger(fake, "--script", script, "--record", str(record)) as address:
        run(find_argv(r42, address, key), folder, env, output="count")
    with open(record) as calls:
        return len({call["peer"] for call in map(json.loads, calls) if call["path"].endswith("/GetIndexedAccount")})


def connection_rows(build_list, fake, runs):
    """Direct gRPC listings of ROUNDS_IDS accounts with the answer times of VARIED, every build in
    turn on the same sequences: prints the connections of each run, returns the rows' goals as
    (text, met)."""
    print(f"direct gRPC, {ROUNDS_IDS} ids, answer times that vary, {runs} runs per build: connections per run")
    goals = []
    with scratch() as (folder, key, env):
        for row, wait in VARIED:
            connections = {build.label: [] for build in build_list}
            for i in range(runs):
                numbers = random.Random(f"{row} {i}")
                script = listing_script(folder, ROUNDS_IDS, ACCOUNT_ID, [wait(numbers) for _ in range(ROUNDS_IDS)])
                for build in turns(build_list, i):
                    connections[build.label].append(lookup_connections(build.r42, fake, script, folder, key, env))
            for build in build_list:
                counts = connections[build.label]
                print(f"  {row:24} {build.label:10} {', '.join(map(str, counts))}: "
                      f"{verdict(max(counts) <= MOST_CONNECTIONS)}", flush=True)
                goals.append((f"{row}, {build.label}: at most {MOST_CONNECTIONS} connections in every run",
                              max(counts) <= MOST_CONNECTIONS))
    return goals


# A server warming up (--rows warm-up): the k-th of its first WARM_UP calls answers after 2 k ms,
# the later ones after 20 ms (the fake ledger's calls take a list of waits in the order they come).
WARM_UP = 64
WARM_UP_ROW = f"warming up: 2 k ms for the first {WARM_UP}, then 20 ms"


def warm_up_rows(build_list, fake, runs):
    """Direct gRPC listings of ROUNDS_IDS accounts from a warming-up server by every build in
    turn: prints the connections of each run, returns as (text, met) the goals of every build
    after the first (of the only one when alone): the first is the build before."""
    print(f"direct gRPC, {ROUNDS_IDS} ids, {WARM_UP_ROW}, {runs} runs per build: connections per run")
    waits = [2 * (k + 1) for k in range(WARM_UP)] + [20] * (ROUNDS_IDS - WARM_UP)
    connections = {build.label: [] for build in build_list}
    with scratch() as (folder, key, env):
        script = listing_script(folder, ROUNDS_IDS, ACCOUNT_ID, waits)
        for i in range(runs):
            for build in turns(build_list, i):
                connections[build.label].append(lookup_connections(build.r42, fake, script, folder, key, env))
    goals = []
    judged = build_list[1:] or build_list
    for build in build_list:
        counts = connections[build.label]
        met = max(counts) <= MOST_CONNECTIONS
        print(f"  {build.label:24} {', '.join(map(str, counts))}"
              + (f": {verdict(met)}" if build in judged else " (the build before: no goal)"), flush=True)
        if build in judged:
            goals.append((f"{WARM_UP_ROW}, {build.label}: at most {MOST_CONNECTIONS} connections in every run",
                          met))
    return goals


# A long list while the ledger restarts (--rows restart): RESTART_IDS accounts, every lookup after
# RESTART_DELAY_MS, the ledger away for RESTART_AWAY_S from RESTART_AT into a run; a run with the
# restart takes at most RESTART_ALLOWANCE_S more than the median run without it.
RESTART_IDS = 3000
RESTART_DELAY_MS = 200
RESTART_AT = 1.0
RESTART_AWAY_S = 0.5
RESTART_ALLOWANCE_S = 1.2


def restart_rows(build_list, fake, runs):
    """Direct gRPC listings of RESTART_IDS accounts with and without the ledger's restart, for
    every build in turn: prints the row, returns its goals as (text, met)."""
    results = Results()
    with scratch() as (folder, key, env):
        script = listing_script(folder, RESTART_IDS, ACCOUNT_ID, RESTART_DELAY_MS)
        with Ledger(fake, "--script", script) as ledger:
            find = ["-k", str(key), "find", "accounts", "-o", OWNER, "-f", "json"]
            expected = expected_outputs(build_list, ledger.address, find, folder, env)
            case = Case(f"gRPC direct, restart {RESTART_AWAY_S} s", ["-s", ledger.address, "--no-tls"], env,
                        restart(ledger, RESTART_AWAY_S), RESTART_AT, RESTART_ALLOWANCE_S)
            run_cases([case], build_list, runs, find, folder, expected, results)
    return print_cases(f"direct gRPC, {RESTART_IDS} ids, every lookup after {RESTART_DELAY_MS} ms; from {RESTART_AT} s "
                       f"into a run the ledger restarts on its port, away {RESTART_AWAY_S} s; {runs} runs per build, "
                       f"each with and without the restart", [case], build_list, results)


# A ledger down for good (--rows down): it answers the listing, and as the first lookup reaches it
# the relay before it goes down for good, resetting every later connection; the run fails within
# DOWN_MAX_WALL_S of its start, after at most DOWN_MOST_ATTEMPTS connection attempts.
DOWN_DELAY_MS = 200
DOWN_MOST_ATTEMPTS = 24
DOWN_MAX_WALL_S = 3.0


def down_run(argv, port, record, folder, env):
    """One run of `argv(address)` against the fake at `port` through a relay (at `address`) that
    goes down for good as soon as the fake's record shows a lookup: (wall, status, connection
    attempts after it went down, seconds from then to the run's end or None when it never went,
    the lines r42 wrote to stderr)."""
    with Relay(port) as relay:
        stop = threading.Event()
        since = record.stat().st_size

        def watch():
            if wait_for_lookup(record, since, time.monotonic() + 60, stop):
                relay.down()
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        wall, status, _, err = attempt(argv(relay.address), folder, env, timeout=60)
        ended = time.monotonic()
        stop.set()
        watcher.join()
        after = ended - relay.went_down if relay.went_down else None
        return wall, status, relay.refused, after, err.decode(errors="replace").strip().splitlines()


def down_rows(build_list, fake, runs):
    """Direct gRPC listings against a ledger that goes down for good once the lookups start, for
    every build in turn: prints the row, returns its goals as (text, met)."""
    rows = {build.label: [] for build in build_list}  # label -> [(wall, status, attempts, after down, error)]
    with scratch() as (folder, key, env):
        script = listing_script(folder, ROUNDS_IDS, ACCOUNT_ID, DOWN_DELAY_MS)
        record = folder / "calls.jsonl"
        record.touch()
        with fake_ledger(fake, "--script", script, "--record", str(record)) as address:
            port = int(address.rsplit(":", 1)[1])
            for i in range(runs):
                for build in turns(build_list, i):
                    rows[build.label].append(down_run(lambda relay: find_argv(build.r42, relay, key), port, record,
                                                      folder, env))
    print(f"direct gRPC, {ROUNDS_IDS} ids, lookups after {DOWN_DELAY_MS} ms; the ledger goes down for good as the "
          f"first lookup reaches it (a relay that resets every later connection); {runs} runs per build")
    print(f"  {'build':10} {'median ms':>10} {'max ms':>8} {'after down ms':>14} {'exit':>6} {'attempts':>10}  goal")
    goals = []
    for build in build_list:
        got = rows[build.label]
        walls = [r[0] for r in got]
        afters = [r[3] for r in got if r[3] is not None]
        attempts = [r[2] for r in got]
        met = all(r[1] not in (0, -1) and r[0] <= DOWN_MAX_WALL_S and r[2] <= DOWN_MOST_ATTEMPTS and r[3] is not None
                  for r in got)
        print(f"  {build.label:10} {statistics.median(walls) * 1000:10.0f} {max(walls) * 1000:8.0f} "
              f"{(f'{max(afters) * 1000:.0f}' if afters else '-'):>14} "
              f"{','.join(sorted({str(r[1]) for r in got})):>6} {f'{min(attempts)}..{max(attempts)}':>10}  "
              f"{verdict(met)}")
        goals.append((f"down for good, {build.label}: every run fails within {DOWN_MAX_WALL_S:.0f} s after at most "
                      f"{DOWN_MOST_ATTEMPTS} connection attempts", met))
    for build in build_list:
        lines = rows[build.label][0][4]
        print(f"  {build.label} said: {lines[0] if lines else '(nothing)'}")
    return goals


# A server whose certificate the client does not trust (--rows untrusted): the run fails within
# UNTRUSTED_MAX_WALL_S after at most UNTRUSTED_MOST_CONNECTIONS connections.
UNTRUSTED_MOST_CONNECTIONS = 2
UNTRUSTED_MAX_WALL_S = 0.6


def untrusted_rows(build_list, fake, runs):
    """Listings over gRPC and REST from fakes whose TLS certificate is issued by a CA the client
    does not trust, for every build in turn: prints the row, returns its goals as (text, met)."""
    rows = {}  # (transport, label) -> [(wall, status, connections, error)]
    with scratch() as (folder, key, env):
        script = listing_script(folder, ROUNDS_IDS, ACCOUNT_ID, 0)
        run_env = dict(env, SSL_CERT_FILE=str(foreign_ca(folder)))
        with contextlib.ExitStack() as stack:
            grpc = stack.enter_context(fake_ledger(fake, "--script", script, "--tls-dir", folder / "grpc-tls"))
            http = stack.enter_context(fake_ledger(fake, "--http", "--script", script, "--tls-dir", folder / "http-tls"))
            servers = {"gRPC": (grpc, []), "REST": (http, ["--http"])}
            for i in range(runs):
                for transport in turns(TRANSPORTS, i):
                    address, flags = servers[transport]
                    for build in turns(build_list, i):
                        with Relay(int(address.rsplit(":", 1)[1])) as relay:
                            wall, status, _, err = attempt(
                                [build.r42, *flags, "-s", relay.address, "-k", str(key), "find", "accounts", "-o",
                                 OWNER, "-f", "json"], folder, run_env, timeout=60)
                            connections = relay.accepted
                        rows.setdefault((transport, build.label), []).append(
                            (wall, status, connections, err.decode(errors="replace").strip().splitlines()))
    print(f"find accounts from a server whose certificate the client does not trust (SSL_CERT_FILE: another CA); "
          f"{runs} runs per transport and build")
    print(f"  {'transport':10} {'build':10} {'median ms':>10} {'max ms':>8} {'exit':>6} {'connections':>12}  goal")
    goals = []
    for transport in TRANSPORTS:
        for build in build_list:
            got = rows[(transport, build.label)]
            walls = [r[0] for r in got]
            conns = [r[2] for r in got]
            met = all(r[1] not in (0, -1) and r[0] <= UNTRUSTED_MAX_WALL_S and r[2] <= UNTRUSTED_MOST_CONNECTIONS
                      for r in got)
            print(f"  {transport:10} {build.label:10} {statistics.median(walls) * 1000:10.0f} {max(walls) * 1000:8.0f} "
                  f"{','.join(sorted({str(r[1]) for r in got})):>6} {f'{min(conns)}..{max(conns)}':>12}  "
                  f"{verdict(met)}")
            goals.append((f"untrusted certificate, {transport}, {build.label}: every run fails within "
                          f"{UNTRUSTED_MAX_WALL_S} s after at most {UNTRUSTED_MOST_CONNECTIONS} connections", met))
    for (transport, label), got in rows.items():
        lines = got[0][3]
        print(f"  {transport}, {label} said: {lines[0] if lines else '(nothing)'}")
    return goals


ROWS = ("sizes", "rounds", "connections", "warm-up", "restart", "down", "untrusted")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=at_least(1), default=3, help="runs per transport and size (default 3)")
    parser.add_argument("--ids", default="40000,50000,200000", help="listing sizes (default 40000,50000,200000)")
    parser.add_argument("--delay-ms", type=int, default=20, help="the wait of every lookup (default 20)")
    parser.add_argument("--rows", default=",".join(ROWS),
                        help=f"which rows to run, a comma-separated list of {', '.join(ROWS)} (default: all)")
    parser.add_argument("--connection-runs", type=at_least(1), default=5,
                        help="runs per row of varied answer times and of the warm-up (default 5)")
    parser.add_argument("--r42", help="the r42 to run instead of the build folder's (another build's, "
                                      "against this one's fakes); not with --build")
    add_build_options(parser)
    args = parser.parse_args()
    sizes = [int(n) for n in args.ids.split(",")]
    rows = args.rows.split(",")
    if unknown := set(rows) - set(ROWS):
        parser.error(f"--rows: no such rows: {', '.join(sorted(unknown))}")
    if args.r42 and args.build:
        parser.error("--r42 and --build: not together")
    (fake,) = binaries("r42_fake_ledger")
    build_list = builds(args, os.path.abspath(args.r42) if args.r42 else None)
    r42 = build_list[0].r42
    goals = []
    for row, run_rows, runs in (("restart", restart_rows, args.runs), ("down", down_rows, args.runs),
                                ("untrusted", untrusted_rows, args.runs), ("rounds", rounds_rows, args.runs),
                                ("connections", connection_rows, args.connection_runs),
                                ("warm-up", warm_up_rows, args.connection_runs)):
        if row in rows:
            goals += run_rows(build_list, fake, runs)
    for text, met in goals:
        print(f"goal: {text}: {verdict(met)}")
    if "sizes" not in rows:
        return

    results = {}  # (transport, size) -> (median wall, peak KiB, output bytes)
    with scratch() as (folder, key, env):
        for size in sizes:
            script = listing_script(folder, size, ACCOUNT_ID, args.delay_ms)
            with contextlib.ExitStack() as stack:
                grpc = stack.enter_context(fake_ledger(fake, "--script", script))
                http = stack.enter_context(fake_ledger(fake, "--http", "--script", script))
                servers = {"gRPC": ["-s", grpc, "--no-tls"], "REST": ["--http", "-s", http, "--no-tls"]}
                for transport in TRANSPORTS:
                    argv = [r42, *servers[transport], "-k", str(key), "find", "accounts", "-o", OWNER, "-f", "json"]
                    runs = [run(argv, folder, env, output="count") for _ in range(args.runs)]
                    results[(transport, size)] = (statistics.median(r.wall for r in runs),
                                                  max(r.peak for r in runs), runs[0].out)
                    print(f"  {transport:5} {size:7} ids: median {results[(transport, size)][0]:7.2f} s, "
                          f"peak {results[(transport, size)][1] / 1024:7.1f} MiB, "
                          f"output {runs[0].out / 1024 / 1024:6.1f} MiB", flush=True)

    small, large = min(sizes), max(sizes)
    for transport in TRANSPORTS:
        ratio = results[(transport, large)][0] / results[(transport, small)][0]
        print(f"goal: {transport} {large} ids at most {TIME_FACTOR}x the time of {small}: "
              f"{verdict(ratio <= TIME_FACTOR)} ({ratio:.2f}x)")
        peak = max(results[(transport, size)][1] for size in sizes)
        print(f"goal: {transport} peak memory under 1 GiB: {verdict(peak < MEMORY_GOAL_KIB)} ({peak / 1024:.1f} MiB)")


if __name__ == "__main__":
    sys.exit(main())
