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
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from get_account import ed25519_key_file, field, run

ROOT = Path(__file__).resolve().parent.parent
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
    parser.add_argument("-n", "--entries", type=int, default=10_000, help="entries of the file (default 10000)")
    parser.add_argument("-r", "--runs", type=int, default=5, help="runs of each kind (default 5)")
    args = parser.parse_args()
    if args.entries < 1 or args.runs < 1:
        parser.error("--entries and --runs must be at least 1")

    build = Path(os.environ.get("R42_BUILD_DIR", ROOT / "build")).resolve()
    r42 = build / "r42_cli" / "r42"
    fake = build / "testing" / "r42_fake_ledger"
    for binary in (r42, fake):
        if not binary.is_file():
            sys.exit(f"missing {binary}: build it with scripts/build r42 r42_fake_ledger")

    with tempfile.TemporaryDirectory(prefix="r42-bench-") as scratch:
        folder = Path(scratch)
        key = ed25519_key_file(folder)
        (folder / "m.yaml").write_text(migration(args.entries))
        (folder / "accepted.bin").write_bytes(field(1, 1))
        (folder / "script.json").write_text('{"CreateTransaction": {"file": "accepted.bin"}}')
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": scratch, "LANG": "C.UTF-8"}

        ledger = subprocess.Popen([fake, "--script", folder / "script.json"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            address = "127.0.0.1:" + ledger.stdout.readline().strip()
            programs = {
                "dry run": [r42, "run", "m.yaml", "migration", "--dry-run"],
                "real run": [r42, "-s", address, "--no-tls", "-k", key, "run", "m.yaml", "migration"],
            }
            out = run(programs["dry run"], scratch, env)[2]
            if out.count("creating: AccountSet(") != args.entries:
                sys.exit(f"the dry run printed {out.count('creating: ')} entries, not {args.entries}")
            walls = {name: [] for name in programs}
            peaks = {name: [] for name in programs}
            for _ in range(args.runs):
                for name, argv in programs.items():
                    wall, peak, _ = run(argv, scratch, env)
                    walls[name].append(wall)
                    peaks[name].append(peak)
        finally:
            ledger.stdin.close()
            ledger.wait(timeout=10)

    print(f"{args.entries} accountSet entries, {args.runs} runs each against r42_fake_ledger")
    print(f"{'':10}{'median wall':>14}{'median peak RSS':>18}")
    for name, goal in (("dry run", DRY_GOAL_S), ("real run", REAL_GOAL_S)):
        wall = statistics.median(walls[name])
        peak = statistics.median(peaks[name]) / 1024
        print(f"{name:10}{wall * 1000:>11.2f} ms{peak:>14.2f} MiB  (goals: < {goal * 1000:.0f} ms "
              f"{'met' if wall < goal else 'missed'}, < {MEMORY_GOAL_MIB} MiB "
              f"{'met' if peak < MEMORY_GOAL_MIB else 'missed'})")


if __name__ == "__main__":
    main()
