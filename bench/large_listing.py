#!/usr/bin/env python3
"""Whole runs of `r42 find accounts` of very long listings, over gRPC and over REST.

Starts r42_fake_ledger (gRPC, and its REST side with --http) listing N accounts, every lookup
answering after DELAY ms, for each N of --ids (default 40,000, 50,000 and 200,000), and runs
`r42 find accounts -f json` R times against each: median wall time and peak memory (RSS) of r42,
and the size of what it printed.

Goals: every run succeeds; on each transport, 200,000 ids take at most 6 times the time of
40,000, and r42's peak memory stays under 1 GiB.

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger
    python3 bench/large_listing.py [-n RUNS] [--ids N,N,...] [--delay-ms MS]
"""

import argparse
import contextlib
import statistics
import sys

from r42bench import at_least, binaries, fake_ledger, listing_script, run, scratch, verdict

ACCOUNT_ID = "01800002000000000500000000000003"
OWNER = "AQID"
TRANSPORTS = ("gRPC", "REST")
TIME_FACTOR = 6
MEMORY_GOAL_KIB = 1 << 20


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=at_least(1), default=3, help="runs per transport and size (default 3)")
    parser.add_argument("--ids", default="40000,50000,200000", help="listing sizes (default 40000,50000,200000)")
    parser.add_argument("--delay-ms", type=int, default=20, help="the wait of every lookup (default 20)")
    args = parser.parse_args()
    sizes = [int(n) for n in args.ids.split(",")]
    r42, fake = binaries("r42", "r42_fake_ledger")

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
