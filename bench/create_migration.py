#!/usr/bin/env python3
"""Whole runs of `r42 run FILE migration` with 10,000 `accountSet` entries against r42_fake_ledger.

Writes a migration file of N `create: accountSet` entries (each with an id, two accounts and an
owner; every other one without an id, so the program draws one), starts r42_fake_ledger with a
script that accepts every transaction, then times R dry runs and R real runs (one transaction of
N inserts each) and prints the median wall time and median peak resident memory of each. Goals:
dry run under 1 s, real run under 1.5 s, peak memory under 150 MiB.

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger
    python3 bench/create_migration.py [-n ENTRIES] [-r RUNS]
"""

import argparse
import statistics
import sys

from r42bench import at_least, binaries, fake_ledger, field, measure, run, scratch, verdict, write_script

DRY_GOAL_S = 1.0
REAL_GOAL_S = 1.5
MEMORY_GOAL_MIB = 150


def migration(entries):
    lines = []
    for i in range(entries):
        lines.append("- create:\n    accountSet:\n")
        if i % 2 == 0:
            lines.append(f"      id: {i:08x}-4455-6677-8899-aabbccddeeff\n")
        lines.append("      accounts: ['01000000000000000000000000000000', '01800002000000000500000000000003']\n"
                     "      owner: AQID\n")
    return "".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--entries", type=at_least(1), default=10_000, help="entries of the file (default 10000)")
    parser.add_argument("-r", "--runs", type=at_least(1), default=5, help="runs of each kind (default 5)")
    args = parser.parse_args()

    r42, fake = binaries("r42", "r42_fake_ledger")

    with scratch() as (folder, key, env):
        (folder / "m.yaml").write_text(migration(args.entries))
        script = write_script(folder, {"CreateTransaction": field(1, 1)})
        with fake_ledger(fake, "--script", script) as address:
            programs = {
                "dry run": [r42, "run", "m.yaml", "migration", "--dry-run"],
                "real run": [r42, "-s", address, "--no-tls", "-k", key, "run", "m.yaml", "migration"],
            }
            out = run(programs["dry run"], folder, env).out
            if out.count("creating: AccountSet(") != args.entries:
                sys.exit(f"the dry run printed {out.count('creating: ')} entries, not {args.entries}")
            walls, peaks = measure(programs, args.runs, folder, env)

    print(f"{args.entries} accountSet entries, {args.runs} runs each against r42_fake_ledger")
    print(f"{'':10}{'median wall':>14}{'median peak RSS':>18}")
    for name, goal in (("dry run", DRY_GOAL_S), ("real run", REAL_GOAL_S)):
        wall = statistics.median(walls[name])
        peak = statistics.median(peaks[name]) / 1024
        print(f"{name:10}{wall * 1000:>11.2f} ms{peak:>14.2f} MiB  (goals: < {goal * 1000:.0f} ms "
              f"{verdict(wall < goal)}, < {MEMORY_GOAL_MIB} MiB {verdict(peak < MEMORY_GOAL_MIB)})")


if __name__ == "__main__":
    main()
