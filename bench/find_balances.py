#!/usr/bin/env python3
"""Whole runs of `r42 find balances` against the floor of the same lookups.

Starts r42_fake_ledger (no delay) with a script that answers every GetIndexedAccount with one
account, makes an Ed25519 key file, and then:

1. csv, N ids (default 100,000): r42's wall time per id against the per-call time of
   `get_account_floor ADDR KEY ID N`, which makes the same signed lookups one after another on
   one channel. Goal: at most 1.3 times.
2. csv peak RSS of the N-id run against a 1,000-id run. Goal: at most 2 MiB more.
3. json, yaml and raw, N ids each: peak RSS against a 1,000-id run of the same format. Goal: at
   most 4 times the input size more.

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger get_account_floor
    python3 bench/find_balances.py [-n IDS]
"""

import argparse
import os
import sys

from r42bench import account_script, at_least, binaries, fake_ledger, run, scratch, verdict

ACCOUNT_ID = "01800002000000000900000000000003"
WALL_GOAL = 1.3
CSV_MEMORY_GOAL_KIB = 2 * 1024
LIST_MEMORY_GOAL = 4
SMALL = 1000


def balances_input(fmt, count):
    """`count` ids in the input form of `fmt`."""
    if fmt == "csv":
        return "id\n" + f"{ACCOUNT_ID}\n" * count
    if fmt == "json":
        return "[" + ",".join([f'{{"id":"{ACCOUNT_ID}"}}'] * count) + "]"
    if fmt == "yaml":
        return f"- id: {ACCOUNT_ID}\n" * count
    return "[" + ",".join([f'(id: "{ACCOUNT_ID}")'] * count) + "]"


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--ids", type=at_least(SMALL), default=100_000,
                        help="ids of the large runs (default 100000)")
    count = parser.parse_args().ids

    r42, fake, floor = binaries("r42", "r42_fake_ledger", "get_account_floor")

    print(f"load average before: {load()} on {os.cpu_count()} CPUs")
    with scratch() as (folder, key, env):
        inputs = {}
        for fmt in ("csv", "json", "yaml", "raw"):
            for n in (SMALL, count):
                path = folder / f"in-{n}.{fmt}"
                path.write_text(balances_input(fmt, n))
                inputs[fmt, n] = path

        with fake_ledger(fake, "--script", account_script(folder, ACCOUNT_ID)) as address:
            def balances(fmt, n, output="count"):
                argv = [r42, "-s", address, "--no-tls", "-k", key, "find", "balances", "-f", fmt]
                return run(argv, folder, env, inputs[fmt, n], output)

            # Untimed: what the small csv run prints.
            out = balances("csv", SMALL, output="keep").out
            if out != "id,balance\n" + f"{ACCOUNT_ID},250000\n" * SMALL:
                sys.exit(f"unexpected csv output: {out[:200]!r}")

            floor_run = run([floor, address, key, ACCOUNT_ID, str(count)], folder, env)
            csv_run = balances("csv", count)
            small_peaks = {fmt: balances(fmt, SMALL).peak for fmt in ("csv", "json", "yaml", "raw")}
            list_peaks = {fmt: balances(fmt, count).peak for fmt in ("json", "yaml", "raw")}

        sizes = {fmt: inputs[fmt, count].stat().st_size for fmt in ("json", "yaml", "raw")}

    print(f"load average after: {load()}")
    per_id = csv_run.wall / count * 1e6
    per_call = floor_run.wall / count * 1e6
    ratio = per_id / per_call
    print(f"1. csv, {count} ids: r42 {csv_run.wall:.2f} s ({per_id:.1f} us per id); floor {floor_run.wall:.2f} s "
          f"({per_call:.1f} us per call, peak {floor_run.peak / 1024:.1f} MiB); ratio {ratio:.2f} "
          f"(goal <= {WALL_GOAL}: {verdict(ratio <= WALL_GOAL)})")
    growth = csv_run.peak - small_peaks["csv"]
    print(f"2. csv peak RSS: {count} ids {csv_run.peak / 1024:.2f} MiB, {SMALL} ids {small_peaks['csv'] / 1024:.2f} "
          f"MiB; growth {growth / 1024:.2f} MiB (goal <= 2 MiB: {verdict(growth <= CSV_MEMORY_GOAL_KIB)})")
    for fmt in ("json", "yaml", "raw"):
        growth = list_peaks[fmt] - small_peaks[fmt]
        factor = growth * 1024 / sizes[fmt]
        print(f"3. {fmt}: input {sizes[fmt] / 1048576:.2f} MiB; peak {list_peaks[fmt] / 1024:.2f} MiB against "
              f"{small_peaks[fmt] / 1024:.2f} MiB; growth {factor:.2f} x input "
              f"(goal <= {LIST_MEMORY_GOAL}: {verdict(factor <= LIST_MEMORY_GOAL)})")


if __name__ == "__main__":
    main()
