#!/usr/bin/env python3
"""CPU time (user + sys) of whole `r42 find accounts` listings, several builds side by side.

Rows, each a listing of one account's records, r42_fake_ledger answering every lookup after its
answer time:
- grpc-1000@20: direct gRPC, 1,000 ids, every lookup after 20 ms;
- grpc-100@20: direct gRPC, 100 ids after 20 ms;
- grpc-1000@300-700: direct gRPC, 1,000 ids, answer times drawn uniformly from 300-700 ms with a
  fixed seed;
- rest-1000@300-700: REST (--http) straight to the ledger, the same.

The runs of the builds interleave, the order turned every run (r42bench.interleaved). Shown:
each build's median CPU time and wall time per row, and its CPU time against the first build's.
Goal: every later build's median CPU time at most 1.1 times the first's in every row
(CPU time is noisy on a busy machine: use enough runs, 11 by default).

The fake ledger comes from R42_BUILD_DIR (default: build/ of this checkout), r42 from each
--build folder (default: the same):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger
    python3 bench/listing_cpu.py [-n RUNS] [--rows ROW,...] [--build DIR ...]
For example a build of an older commit against today's:
    python3 bench/listing_cpu.py --build /work/old/build --build build
"""

import argparse
import statistics
import sys

from faults import Ledger, add_build_options, builds, spread_delays
from r42bench import at_least, binaries, interleaved, listing_script, scratch, verdict

ACCOUNT_ID = "01800002000000000500000000000003"
OWNER = "AQID"
GOAL = 1.1

# name: (transport flags, ids, lowest and highest answer time in ms)
ROWS = {
    "grpc-1000@20": ([], 1000, 20, 20),
    "grpc-100@20": ([], 100, 20, 20),
    "grpc-1000@300-700": ([], 1000, 300, 700),
    "rest-1000@300-700": (["--http"], 1000, 300, 700),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=at_least(1), default=11, help="runs per row and build (default 11)")
    parser.add_argument("--rows", default=",".join(ROWS), help=f"rows to run (default all: {','.join(ROWS)})")
    add_build_options(parser)
    args = parser.parse_args()
    rows = args.rows.split(",")
    unknown = [r for r in rows if r not in ROWS]
    if unknown:
        parser.error(f"--rows: unknown {', '.join(unknown)}")
    (fake,) = binaries("r42_fake_ledger")
    build_list = builds(args)

    met = True
    print(f"median CPU time (user + sys) and wall time of find accounts, {args.runs} runs per row and build")
    print(f"  {'row':20}" + "".join(f"| {b.label:>27} " for b in build_list))
    for row in rows:
        flags, ids, low, high = ROWS[row]
        with scratch() as (folder, key, env):
            delays = low if low == high else spread_delays(ids, spread=(low, high))
            script = listing_script(folder, ids, ACCOUNT_ID, delays)
            with Ledger(fake, *flags, "--script", script) as ledger:
                argv_tail = [*flags, "-s", ledger.address, "--no-tls", "-k", str(key), "find", "accounts", "-o", OWNER,
                             "-f", "json"]
                programs = {b.label: [str(b.r42), *argv_tail] for b in build_list}
                results = interleaved(programs, args.runs, folder, env, output="count")
        cpu = {label: [r.cpu for r in rs] for label, rs in results.items()}
        wall = {label: [r.wall for r in rs] for label, rs in results.items()}
        base = statistics.median(cpu[build_list[0].label])
        cells = []
        for i, build in enumerate(build_list):
            median = statistics.median(cpu[build.label])
            ratio = median / base if base else float("inf")
            if i > 0 and ratio > GOAL:
                met = False
            cells.append(f"| {median * 1000:7.1f} ms {ratio:5.2f}x {statistics.median(wall[build.label]) * 1000:6.0f} ms ")
        print(f"  {row:20}" + "".join(cells))
    print("  (each cell: median CPU time, its ratio to the first build's, median wall time)")
    print(f"goal: every build's CPU time at most {GOAL} times the first build's in every row: {verdict(met)}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
