#!/usr/bin/env python3
"""Whole runs of `r42 get account ID -f json` against the floor program.

With --http: `r42 --http get account ID -f json` against r42_fake_ledger --http and the floor
get_account_http_floor (the same signed GET with libcurl and nothing else).

Starts r42_fake_ledger with a script that answers GetIndexedAccount with an account, makes an
Ed25519 key file, then runs r42 and get_account_floor against the fake N times each, in
alternating order, and prints the median and 90th percentile of wall time and the median peak
resident memory of each, with r42's ratios to the floor. Goals: median wall time at most 1.3
times the floor's, peak memory at most 1.5 times.

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger get_account_floor get_account_http_floor
    python3 bench/get_account.py [-n RUNS] [--http] [--build DIR ...]
With --build (repeatable), r42 comes from each build folder named (e.g. --build /work/before
--build /work/after), every one run in turn with the floor, each judged against it; the fake
and the floor always come from R42_BUILD_DIR.
"""

import argparse
import statistics
import sys

from faults import add_build_options, builds
from r42bench import account_script, at_least, binaries, fake_ledger, measure, print_walls, run, scratch, verdict

ACCOUNT_ID = "01800002000000000500000000000003"
WALL_GOAL = 1.3
MEMORY_GOAL = 1.5


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=at_least(1), default=50, help="runs of each program (default 50)")
    parser.add_argument("--http", action="store_true", help="over REST, against get_account_http_floor")
    add_build_options(parser)
    args = parser.parse_args()
    runs = args.runs

    fake, floor = binaries("r42_fake_ledger", "get_account_http_floor" if args.http else "get_account_floor")
    # Named "r42" alone without --build, as before; else "r42 LABEL" for each build.
    r42s = {"r42" if not args.build else f"r42 {build.label}": build.r42 for build in builds(args)}
    transport = ["--http"] if args.http else []

    with scratch() as (folder, key, env):
        with fake_ledger(fake, *transport, "--script", account_script(folder, ACCOUNT_ID)) as address:
            programs = {name: [r42, *transport, "-s", address, "--no-tls", "-k", key, "get", "account", ACCOUNT_ID,
                               "-f", "json"] for name, r42 in r42s.items()}
            programs["floor"] = [floor, address, key, ACCOUNT_ID]
            # One untimed run of each, which also checks what they print.
            for name, argv in programs.items():
                out = run(argv, folder, env).out
                if ACCOUNT_ID not in out:
                    sys.exit(f"{name} printed no account {ACCOUNT_ID}: {out!r}")
            walls, peaks = measure(programs, runs, folder, env)

    print(f"{runs} runs each against r42_fake_ledger{' --http' if args.http else ''}")
    print_walls(walls, {name: statistics.median(peaks[name]) for name in programs})
    for name in r42s:
        wall_ratio = statistics.median(walls[name]) / statistics.median(walls["floor"])
        memory_ratio = statistics.median(peaks[name]) / statistics.median(peaks["floor"])
        print(f"{name}/floor median wall: {wall_ratio:.2f} (goal <= {WALL_GOAL}: {verdict(wall_ratio <= WALL_GOAL)})")
        print(f"{name}/floor peak memory: {memory_ratio:.2f} "
              f"(goal <= {MEMORY_GOAL}: {verdict(memory_ratio <= MEMORY_GOAL)})")


if __name__ == "__main__":
    main()
