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
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from get_account import ed25519_key_file, indexed_account  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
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


def run(argv, cwd, env, stdin_path=None, keep_output=False):
    """Runs argv to its end: (wall seconds, peak RSS in KiB, stdout or its size)."""
    with tempfile.TemporaryFile() as err, open(stdin_path or os.devnull, "rb") as stdin:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=err)
        size = 0
        kept = bytearray()
        while chunk := child.stdout.read(1 << 16):
            size += len(chunk)
            if keep_output:
                kept += chunk
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.stdout.close()
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            err.seek(0)
            sys.exit(f"{argv[0]} failed ({code}): {err.read().decode(errors='replace')}")
    return wall, usage.ru_maxrss, kept.decode() if keep_output else size


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--ids", type=int, default=100_000, help="ids of the large runs (default 100000)")
    count = parser.parse_args().ids
    if count < SMALL:
        parser.error(f"--ids must be at least {SMALL}")

    build = Path(os.environ.get("R42_BUILD_DIR", ROOT / "build")).resolve()
    r42 = build / "r42_cli" / "r42"
    fake = build / "testing" / "r42_fake_ledger"
    floor = build / "bench" / "get_account_floor"
    for binary in (r42, fake, floor):
        if not binary.is_file():
            sys.exit(f"missing {binary}: build it with scripts/build r42 r42_fake_ledger get_account_floor")

    print(f"load average before: {load()} on {os.cpu_count()} CPUs")
    with tempfile.TemporaryDirectory(prefix="r42-bench-") as scratch:
        folder = Path(scratch)
        key = ed25519_key_file(folder)
        (folder / "account.bin").write_bytes(indexed_account(bytes.fromhex(ACCOUNT_ID)))
        (folder / "script.json").write_text('{"GetIndexedAccount": {"file": "account.bin"}}')
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": scratch, "LANG": "C.UTF-8"}
        inputs = {}
        for fmt in ("csv", "json", "yaml", "raw"):
            for n in (SMALL, count):
                path = folder / f"in-{n}.{fmt}"
                path.write_text(balances_input(fmt, n))
                inputs[fmt, n] = path

        ledger = subprocess.Popen([fake, "--script", folder / "script.json"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            address = "127.0.0.1:" + ledger.stdout.readline().strip()

            def balances(fmt, n, keep_output=False):
                argv = [r42, "-s", address, "--no-tls", "-k", key, "find", "balances", "-f", fmt]
                return run(argv, scratch, env, inputs[fmt, n], keep_output)

            # Untimed: what the small csv run prints.
            out = balances("csv", SMALL, keep_output=True)[2]
            if out != "id,balance\n" + f"{ACCOUNT_ID},250000\n" * SMALL:
                sys.exit(f"unexpected csv output: {out[:200]!r}")

            floor_wall, floor_peak, _ = run([floor, address, key, ACCOUNT_ID, str(count)], scratch, env)
            csv_wall, csv_peak, _ = balances("csv", count)
            small_peaks = {fmt: balances(fmt, SMALL)[1] for fmt in ("csv", "json", "yaml", "raw")}
            list_peaks = {fmt: balances(fmt, count)[1] for fmt in ("json", "yaml", "raw")}
        finally:
            ledger.stdin.close()
            ledger.wait(timeout=10)

        sizes = {fmt: inputs[fmt, count].stat().st_size for fmt in ("json", "yaml", "raw")}

    print(f"load average after: {load()}")
    per_id = csv_wall / count * 1e6
    per_call = floor_wall / count * 1e6
    ratio = per_id / per_call
    print(f"1. csv, {count} ids: r42 {csv_wall:.2f} s ({per_id:.1f} us per id); floor {floor_wall:.2f} s "
          f"({per_call:.1f} us per call, peak {floor_peak / 1024:.1f} MiB); ratio {ratio:.2f} "
          f"(goal <= {WALL_GOAL}: {'met' if ratio <= WALL_GOAL else 'missed'})")
    growth = csv_peak - small_peaks["csv"]
    print(f"2. csv peak RSS: {count} ids {csv_peak / 1024:.2f} MiB, {SMALL} ids {small_peaks['csv'] / 1024:.2f} MiB; "
          f"growth {growth / 1024:.2f} MiB (goal <= 2 MiB: {'met' if growth <= CSV_MEMORY_GOAL_KIB else 'missed'})")
    for fmt in ("json", "yaml", "raw"):
        growth = list_peaks[fmt] - small_peaks[fmt]
        factor = growth * 1024 / sizes[fmt]
        print(f"3. {fmt}: input {sizes[fmt] / 1048576:.2f} MiB; peak {list_peaks[fmt] / 1024:.2f} MiB against "
              f"{small_peaks[fmt] / 1024:.2f} MiB; growth {factor:.2f} x input "
              f"(goal <= {LIST_MEMORY_GOAL}: {'met' if factor <= LIST_MEMORY_GOAL else 'missed'})")


if __name__ == "__main__":
    main()
