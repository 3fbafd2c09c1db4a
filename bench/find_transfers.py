#!/usr/bin/env python3
"""Whole runs of `r42 find transfers -a A -e -f json` against a slow ledger.

Starts r42_fake_ledger answering every call after 20 ms: ListTransfers with a page of 100
one-step transfers, GetAccountInfo with an account that has a parent. The enhanced listing
looks up the accounts of every step (400 lookups: source and destination, then their parents),
which one after another would take 8 s. Runs r42 N times and prints the median and 90th
percentile of wall time. Goal: median under 0.5 s.

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger
    python3 bench/find_transfers.py [-n RUNS]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from get_account import ROOT, ed25519_key_file, field, percentile, run

ACCOUNT_ID = "01800002000000000500000000000003"
PARENT_ID = "01800002000000000000000000000002"
DESTINATION_ID = "01800002000000000600000000000003"
TRANSFERS = 100
DELAY_MS = 20
WALL_GOAL = 0.5


def transfers_page():
    page = b""
    for i in range(TRANSFERS):
        step = field(1, bytes.fromhex(ACCOUNT_ID)) + field(2, bytes.fromhex(DESTINATION_ID)) + field(4, 100 + i)
        page += field(1, field(1, 1000 + i) + field(3, step))
    return page


def account_info():
    return (field(1, bytes.fromhex(ACCOUNT_ID)) + field(2, bytes.fromhex(PARENT_ID)) + field(3, b"Ops")
            + field(5, b"EUR") + field(6, 2))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=int, default=10, help="runs (default 10)")
    runs = parser.parse_args().runs
    if runs < 1:
        parser.error("--runs must be at least 1")

    build = Path(os.environ.get("R42_BUILD_DIR", ROOT / "build")).resolve()
    r42 = build / "r42_cli" / "r42"
    fake = build / "testing" / "r42_fake_ledger"
    for binary in (r42, fake):
        if not binary.is_file():
            sys.exit(f"missing {binary}: build it with scripts/build r42 r42_fake_ledger")

    with tempfile.TemporaryDirectory(prefix="r42-bench-") as scratch:
        folder = Path(scratch)
        key = ed25519_key_file(folder)
        (folder / "transfers.bin").write_bytes(transfers_page())
        (folder / "info.bin").write_bytes(account_info())
        (folder / "script.json").write_text(
            '{"ListTransfers": {"file": "transfers.bin"}, "GetAccountInfo": {"file": "info.bin"}}')
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": scratch, "LANG": "C.UTF-8"}

        ledger = subprocess.Popen([fake, "--script", folder / "script.json", "--delay-ms", str(DELAY_MS)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            address = "127.0.0.1:" + ledger.stdout.readline().strip()
            argv = [r42, "-s", address, "--no-tls", "-k", key, "find", "transfers", "-a", ACCOUNT_ID, "-e", "-f",
                    "json"]
            # One untimed run, which also checks what it prints.
            out = run(argv, scratch, env)[2]
            if out.count('"tx_id"') != TRANSFERS or '"public_name": "Ops"' not in out:
                sys.exit(f"r42 printed no {TRANSFERS} enhanced transfers: {out[:400]!r}")
            walls = [run(argv, scratch, env)[0] for _ in range(runs)]
        finally:
            ledger.stdin.close()
            ledger.wait(timeout=10)

    median = statistics.median(walls)
    print(f"{runs} runs of find transfers -e over {TRANSFERS} transfers, every reply after {DELAY_MS} ms")
    print(f"median wall {median * 1000:.1f} ms, p90 {percentile(walls, 0.9) * 1000:.1f} ms "
          f"(goal < {WALL_GOAL * 1000:.0f} ms: {'met' if median < WALL_GOAL else 'missed'})")


if __name__ == "__main__":
    main()
