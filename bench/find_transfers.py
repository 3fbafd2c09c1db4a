#!/usr/bin/env python3
"""Whole runs of `r42 find transfers -a A -e -f json` against a slow ledger.

Starts r42_fake_ledger answering every call after 20 ms: ListTransfers with a page of 100
one-step transfers, GetAccountInfo with an account that has a parent. The enhanced listing
looks up the accounts of every step (400 lookups: source and destination, then their parents),
which one after another would take 8 s. Runs r42 N times (over gRPC, or over REST with
--http) and prints the median and 90th percentile of wall time, and the most threads r42 had at
once. Goal: median under 0.5 s.

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger
    python3 bench/find_transfers.py [-n RUNS] [--http]
"""

import argparse
import contextlib
import os
import statistics
import subprocess
import sys
import time

from r42bench import at_least, binaries, fake_ledger, field, percentile, run, scratch, verdict, write_script

ACCOUNT_ID = "01800002000000000500000000000003"
PARENT_ID = "01800002000000000000000000000002"
DESTINATION_ID = "01800002000000000600000000000003"
TRANSFERS = 100
DELAY_MS = 20
WALL_GOAL = 0.5


def transfers_page(count=TRANSFERS):
    """A ListTransfers reply of `count` one-step transfers from ACCOUNT_ID to DESTINATION_ID."""
    page = b""
    for i in range(count):
        step = field(1, bytes.fromhex(ACCOUNT_ID)) + field(2, bytes.fromhex(DESTINATION_ID)) + field(4, 100 + i)
        page += field(1, field(1, 1000 + i) + field(3, step))
    return page


def account_info():
    return (field(1, bytes.fromhex(ACCOUNT_ID)) + field(2, bytes.fromhex(PARENT_ID)) + field(3, b"Ops")
            + field(5, b"EUR") + field(6, 2))


def most_threads(argv, cwd, env):
    """Runs argv once more, looking at its thread count every millisecond: the most it had."""
    child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    most = 0
    while child.poll() is None:
        with contextlib.suppress(OSError):
            most = max(most, len(os.listdir(f"/proc/{child.pid}/task")))
        time.sleep(0.001)
    return most


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=at_least(1), default=10, help="runs (default 10)")
    parser.add_argument("--http", action="store_true", help="over REST (default: gRPC)")
    args = parser.parse_args()
    runs = args.runs

    r42, fake = binaries("r42", "r42_fake_ledger")

    with scratch() as (folder, key, env):
        script = write_script(folder, {"ListTransfers": transfers_page(), "GetAccountInfo": account_info()})
        interface = ["--http"] if args.http else []
        with fake_ledger(fake, *interface, "--script", script, "--delay-ms", str(DELAY_MS)) as address:
            argv = [r42, *interface, "-s", address, "--no-tls", "-k", key, "find", "transfers", "-a", ACCOUNT_ID,
                    "-e", "-f", "json"]
            # One untimed run, which also checks what it prints.
            out = run(argv, folder, env).out
            if out.count('"tx_id"') != TRANSFERS or '"public_name": "Ops"' not in out:
                sys.exit(f"r42 printed no {TRANSFERS} enhanced transfers: {out[:400]!r}")
            walls = [run(argv, folder, env).wall for _ in range(runs)]
            threads = most_threads(argv, folder, env)

    median = statistics.median(walls)
    print(f"{runs} runs of find transfers -e over {TRANSFERS} transfers ({'REST' if args.http else 'gRPC'}), "
          f"every reply after {DELAY_MS} ms; at most {threads} threads at once")
    print(f"median wall {median * 1000:.1f} ms, p90 {percentile(walls, 0.9) * 1000:.1f} ms "
          f"(goal < {WALL_GOAL * 1000:.0f} ms: {verdict(median < WALL_GOAL)})")


if __name__ == "__main__":
    main()
