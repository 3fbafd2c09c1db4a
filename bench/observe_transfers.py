#!/usr/bin/env python3
"""Whole runs of `r42 observe transfers -f json` over a long stream.

Starts r42_fake_ledger with a script whose ObserveTransfers stream holds N batches of 100
transfers each, runs `r42 observe transfers -f json` against it with standard output going to
/dev/null, and reports wall time, peak resident memory and output throughput, for a stream of
2,000 batches and for one of 20. Goals: the long stream's peak memory at most 1.2 times the
short one's (the items are printed as they come, none is kept), and at least 50 MB/s of output.
r42's own CPU time is shown too: the fake writes one message at a time, waiting for each write
to complete, which bounds the wall-clock rate from its side.

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger
    python3 bench/observe_transfers.py [-n RUNS]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from get_account import ed25519_key_file, field, varint  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
ACCOUNT_ID = bytes.fromhex("01800002000000000500000000000003")
BATCH = 100
LONG, SHORT = 2000, 20
MEMORY_GOAL = 1.2
THROUGHPUT_GOAL = 50e6


def transfer(tx_id):
    step = field(1, ACCOUNT_ID) + field(2, ACCOUNT_ID) + field(4, 1000 + tx_id)
    data = field(10, field(1, step))
    request = field(1, 0x1234_5678_9abc) + field(2, 1_700_000_000_000_000 + tx_id) + field(5, b"\x0a\x0b") \
        + field(6, data)
    response = field(1, tx_id) + varint(4 << 3 | 1) + (1_700_000_000_000_000 + tx_id).to_bytes(8, "little")
    return field(1, request) + field(2, response)


def batch(first):
    return b"".join(field(1, transfer(first + i)) for i in range(BATCH))


def run(argv, cwd, env, stdout):
    """Runs argv to its end: (wall seconds, CPU seconds, peak RSS in KiB)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                             stderr=subprocess.PIPE)
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0 or err != b"Stream terminated\n":
        sys.exit(f"r42 failed ({os.waitstatus_to_exitcode(status)}): {err.decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def output_size(argv, cwd, env):
    child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    size = 0
    while chunk := child.stdout.read(1 << 20):
        size += len(chunk)
    child.wait()
    return size


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=int, default=5, help="runs of each stream (default 5)")
    runs = parser.parse_args().runs
    if runs < 1:
        parser.error("--runs must be at least 1")

    build = Path(os.environ.get("R42_BUILD_DIR", ROOT / "build")).resolve()
    r42 = build / "r42_cli" / "r42"
    fake = build / "testing" / "r42_fake_ledger"
    for binary in (r42, fake):
        if not binary.is_file():
            sys.exit(f"missing {binary}: build it with scripts/build r42 r42_fake_ledger")

    results = {}
    with tempfile.TemporaryDirectory(prefix="r42-bench-") as scratch:
        folder = Path(scratch)
        key = ed25519_key_file(folder)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": scratch, "LANG": "C.UTF-8"}
        for count in (SHORT, LONG):
            files = []
            for i in range(count):
                name = f"batch{i % 10}.bin"
                if i < 10:
                    (folder / name).write_bytes(batch(i * BATCH + 1))
                files.append({"file": name})
            script = folder / f"script{count}.json"
            script.write_text(json.dumps({"ObserveTransfers": {"stream": files}}))
            ledger = subprocess.Popen([fake, "--script", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      text=True)
            try:
                address = "127.0.0.1:" + ledger.stdout.readline().strip()
                argv = [r42, "-s", address, "--no-tls", "-k", key, "observe", "transfers", "-f", "json"]
                size = output_size(argv, scratch, env)
                walls, cpus, peaks = [], [], []
                with open(os.devnull, "wb") as null:
                    for _ in range(runs):
                        wall, cpu, peak = run(argv, scratch, env, null)
                        walls.append(wall)
                        cpus.append(cpu)
                        peaks.append(peak)
                results[count] = (size, statistics.median(walls), statistics.median(cpus), statistics.median(peaks))
            finally:
                ledger.stdin.close()
                ledger.wait(timeout=10)

    print(f"{runs} runs each of `r42 observe transfers -f json > /dev/null`, batches of {BATCH}")
    print(f"{'batches':>8}{'output':>12}{'median wall':>14}{'throughput':>14}{'r42 CPU':>12}"
          f"{'median peak RSS':>18}")
    for count, (size, wall, cpu, peak) in results.items():
        print(f"{count:>8}{size / 1e6:>9.1f} MB{wall * 1000:>11.0f} ms{size / wall / 1e6:>9.1f} MB/s"
              f"{cpu * 1000:>9.0f} ms{peak / 1024:>14.2f} MiB")
    memory_ratio = results[LONG][3] / results[SHORT][3]
    throughput = results[LONG][0] / results[LONG][1]
    print(f"peak memory {LONG}/{SHORT} batches: {memory_ratio:.2f} "
          f"(goal <= {MEMORY_GOAL}: {'met' if memory_ratio <= MEMORY_GOAL else 'missed'})")
    print(f"throughput: {throughput / 1e6:.1f} MB/s "
          f"(goal >= {THROUGHPUT_GOAL / 1e6:.0f}: {'met' if throughput >= THROUGHPUT_GOAL else 'missed'})")


if __name__ == "__main__":
    main()
