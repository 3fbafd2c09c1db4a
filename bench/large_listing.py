#!/usr/bin/env python3
"""Whole runs of `r42 find accounts` of very long listings, over gRPC and over REST.

Starts r42_fake_ledger (gRPC, and its REST side with --http) listing N accounts, every lookup
answering after DELAY ms, for each N of --ids (default 40,000, 50,000 and 200,000), and runs
`r42 find accounts -f json` R times against each: median wall time and peak memory (RSS) of r42,
and the size of what it printed.

Then two rows of direct gRPC listings of 1,000 accounts:
- rounds: every lookup answering after 80 ms, 200 ms and 1 s, R runs each: median wall time
  against the window's rounds (ceil(1,000 / 256) lookup times);
- connections: lookups whose answer times vary (uniform 1-80 ms; 1-5 ms with a tail of 10 % at
  60 ms; 5 ms or, for 30 %, 100 ms; 20 ms with 1 ms of jitter; no wait), --connection-runs runs each, every run with its
  own fixed sequence of answer times: the connections that carried the lookups (the distinct
  client ends of the calls the fake ledger recorded);
- warm-up: a server whose k-th of the first 64 calls answers after 2 k ms, the later ones after
  20 ms, --connection-runs runs, with --before R42 another build's r42 in turn: the connections
  of each run.

Goals: every run succeeds; on each transport, 200,000 ids take at most 6 times the time of
40,000, and r42's peak memory stays under 1 GiB; a listing of 1,000 lookups takes at most
ceil(1,000 / 256) lookup times and 0.5 s more; answer times that vary, and a warming-up
server, use at most 4 connections in every run.

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger
    python3 bench/large_listing.py [-n RUNS] [--ids N,N,...] [--delay-ms MS] [--rows sizes,rounds,connections]
                                   [--connection-runs RUNS] [--r42 PATH] [--before PATH]
"""

import argparse
import contextlib
import json
import math
import os
import random
import statistics
import sys

from r42bench import at_least, binaries, fake_ledger, listing_script, run, scratch, verdict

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


def rounds_rows(r42, fake, runs):
    """Direct gRPC listings of ROUNDS_IDS accounts whose lookups answer after each of
    ROUNDS_DELAYS_MS: prints the rows, returns their goals as (text, met)."""
    rounds = math.ceil(ROUNDS_IDS / WINDOW)
    print(f"direct gRPC, {ROUNDS_IDS} ids, {runs} runs: the window's {rounds} rounds of lookups")
    goals = []
    with scratch() as (folder, key, env):
        for delay in ROUNDS_DELAYS_MS:
            script = listing_script(folder, ROUNDS_IDS, ACCOUNT_ID, delay)
            with fake_ledger(fake, "--script", script) as address:
                walls = [run(find_argv(r42, address, key), folder, env, output="count").wall for _ in range(runs)]
            m = statistics.median(walls)
            goal = rounds * delay / 1000 + ROUNDS_SLACK_S
            print(f"  lookups after {delay:5} ms: median {m:6.2f} s ({m * 1000 / delay:4.1f} lookup times), "
                  f"range {min(walls):.2f}..{max(walls):.2f} s, goal at most {goal:.2f} s", flush=True)
            goals.append((f"{ROUNDS_IDS} ids, lookups after {delay} ms, at most {rounds} rounds "
                          f"and {ROUNDS_SLACK_S} s", m <= goal))
    return goals


def connection_rows(r42, fake, runs):
    """Direct gRPC listings of ROUNDS_IDS accounts with the answer times of VARIED: prints the
    connections of each run, returns the rows' goals as (text, met)."""
    print(f"direct gRPC, {ROUNDS_IDS} ids, answer times that vary, {runs} runs: connections per run")
    goals = []
    with scratch() as (folder, key, env):
        for row, wait in VARIED:
            connections = []
            for i in range(runs):
                numbers = random.Random(f"{row} {i}")
                script = listing_script(folder, ROUNDS_IDS, ACCOUNT_ID, [wait(numbers) for _ in range(ROUNDS_IDS)])
                record = folder / "calls.jsonl"
                record.unlink(missing_ok=True)
                with fake_ledger(fake, "--script", script, "--record", str(record)) as address:
                    run(find_argv(r42, address, key), folder, env, output="count")
                with open(record) as calls:
                    peers = {call["peer"] for call in map(json.loads, calls) if call["path"].endswith("/GetIndexedAccount")}
                connections.append(len(peers))
            print(f"  {row:24} {', '.join(map(str, connections))}", flush=True)
            goals.append((f"{row}: at most {MOST_CONNECTIONS} connections in every run",
                          max(connections) <= MOST_CONNECTIONS))
    return goals



# A server warming up: the k-th of its first WARM_UP calls answers after 2 k ms, the later ones
# after 20 ms (the fake ledger's calls take a list of waits in the order they come).
WARM_UP = 64
WARM_UP_ROW = f"warming up: 2 k ms for the first {WARM_UP}, then 20 ms"


def warm_up_rows(builds, fake, runs):
    """Direct gRPC listings of ROUNDS_IDS accounts from a warming-up server by each of `builds`
    ((label, r42) pairs), in turn: prints the connections of each run, returns the goals as
    (text, met)."""
    print(f"direct gRPC, {ROUNDS_IDS} ids, {WARM_UP_ROW}, {runs} runs: connections per run")
    waits = [2 * (k + 1) for k in range(WARM_UP)] + [20] * (ROUNDS_IDS - WARM_UP)
    connections = {label: [] for label, _ in builds}
    with scratch() as (folder, key, env):
        script = listing_script(folder, ROUNDS_IDS, ACCOUNT_ID, waits)
        for i in range(runs):
            for label, r42 in builds:
                record = folder / "calls.jsonl"
                record.unlink(missing_ok=True)
                with fake_ledger(fake, "--script", script, "--record", str(record)) as address:
                    run(find_argv(r42, address, key), folder, env, output="count")
                with open(record) as calls:
                    peers = {call["peer"] for call in map(json.loads, calls)
                             if call["path"].endswith("/GetIndexedAccount")}
                connections[label].append(len(peers))
    goals = []
    for label, _ in builds:
        print(f"  {label:24} {', '.join(map(str, connections[label]))}", flush=True)
    goals.append((f"{WARM_UP_ROW}: at most {MOST_CONNECTIONS} connections in every run",
                  max(connections[builds[0][0]]) <= MOST_CONNECTIONS))
    return goals

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=at_least(1), default=3, help="runs per transport and size (default 3)")
    parser.add_argument("--ids", default="40000,50000,200000", help="listing sizes (default 40000,50000,200000)")
    parser.add_argument("--delay-ms", type=int, default=20, help="the wait of every lookup (default 20)")
    parser.add_argument("--rows", default="sizes,rounds,connections,warm-up",
                        help="which rows to run (default sizes,rounds,connections,warm-up)")
    parser.add_argument("--connection-runs", type=at_least(1), default=5,
                        help="runs per row of varied answer times (default 5)")
    parser.add_argument("--before", help="another build's r42, run beside this one in the warm-up row")
    parser.add_argument("--r42", help="the r42 to run instead of the build folder's (another build's, "
                                      "against this one's fakes)")
    args = parser.parse_args()
    sizes = [int(n) for n in args.ids.split(",")]
    rows = args.rows.split(",")
    r42, fake = binaries("r42", "r42_fake_ledger")
    r42 = os.path.abspath(args.r42) if args.r42 else r42
    goals = []
    if "rounds" in rows:
        goals += rounds_rows(r42, fake, args.runs)
    if "connections" in rows:
        goals += connection_rows(r42, fake, args.connection_runs)
    if "warm-up" in rows:
        builds = [("this build", r42)] + ([("before", os.path.abspath(args.before))] if args.before else [])
        goals += warm_up_rows(builds, fake, args.connection_runs)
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
