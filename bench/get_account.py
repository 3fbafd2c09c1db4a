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
    python3 bench/get_account.py [-n RUNS] [--http]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ACCOUNT_ID = "01800002000000000500000000000003"
WALL_GOAL = 1.3
MEMORY_GOAL = 1.5


def varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field(number, value):
    """A length-delimited field (bytes, string or message) or a varint field."""
    if isinstance(value, int):
        return varint(number << 3) + varint(value)
    return varint(number << 3 | 2) + varint(len(value)) + value


def indexed_account(account_id):
    issuance = field(1, 1_000_000) + field(2, 3) + field(3, 12)
    instrument = field(1, b"EUR") + field(2, 2) + field(3, b"Euro")
    return (field(1, account_id) + field(3, issuance) + field(4, 250_000) + field(6, instrument)
            + field(7, 10_000_000))


def ed25519_key_file(folder):
    """An Ed25519 PKCS#8 document that carries its public key (the form r42 reads), made from a
    key that openssl generates."""
    private = folder / "seed.der"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-outform", "DER", "-out", private],
                   check=True)
    public = subprocess.run(["openssl", "pkey", "-inform", "DER", "-in", private, "-pubout", "-outform", "DER"],
                            check=True, capture_output=True).stdout
    seed = private.read_bytes()[-32:]
    private.unlink()
    document = bytes.fromhex("3051020101300506032b657004220420") + seed + bytes.fromhex("812100") + public[-32:]
    key = folder / "key.der"
    key.write_bytes(document)
    key.chmod(0o600)
    return key


def prepare(folder):
    """Fills the scratch folder: a key file, the fake ledger's script with the account it serves.
    Returns the key file and the environment of the runs."""
    key = ed25519_key_file(folder)
    (folder / "account.bin").write_bytes(indexed_account(bytes.fromhex(ACCOUNT_ID)))
    (folder / "script.json").write_text('{"GetIndexedAccount": {"file": "account.bin"}}')
    # r42 reads its configuration below HOME and from the working directory: both are the scratch
    # folder, where there is none.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(folder), "LANG": "C.UTF-8"}
    return key, env


def run(argv, cwd, env):
    """Runs argv to its end: (wall seconds, peak RSS in KiB, stdout)."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=err)
        out = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        child.stdout.close()
        if child.returncode != 0:
            err.seek(0)
            sys.exit(f"{argv[0]} failed ({child.returncode}): {err.read().decode(errors='replace')}")
    return wall, usage.ru_maxrss, out.decode()


def measure(programs, runs, cwd, env):
    """`runs` rounds of every program, the order reversed every other round: wall times and peak
    RSS (KiB) by name."""
    walls = {name: [] for name in programs}
    peaks = {name: [] for name in programs}
    for i in range(runs):
        order = list(programs) if i % 2 == 0 else list(reversed(programs))
        for name in order:
            wall, peak, _ = run(programs[name], cwd, env)
            walls[name].append(wall)
            peaks[name].append(peak)
    return walls, peaks


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=int, default=50, help="runs of each program (default 50)")
    parser.add_argument("--http", action="store_true", help="over REST, against get_account_http_floor")
    args = parser.parse_args()
    runs = args.runs
    if runs < 1:
        parser.error("--runs must be at least 1")

    build = Path(os.environ.get("R42_BUILD_DIR", ROOT / "build")).resolve()
    r42 = build / "r42_cli" / "r42"
    fake = build / "testing" / "r42_fake_ledger"
    floor = build / "bench" / ("get_account_http_floor" if args.http else "get_account_floor")
    for binary in (r42, fake, floor):
        if not binary.is_file():
            sys.exit(f"missing {binary}: build it with scripts/build r42 r42_fake_ledger {floor.name}")
    transport = ["--http"] if args.http else []

    with tempfile.TemporaryDirectory(prefix="r42-bench-") as scratch:
        folder = Path(scratch)
        key, env = prepare(folder)

        ledger = subprocess.Popen([fake, *transport, "--script", folder / "script.json"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            address = "127.0.0.1:" + ledger.stdout.readline().strip()
            programs = {
                "r42": [r42, *transport, "-s", address, "--no-tls", "-k", key, "get", "account", ACCOUNT_ID, "-f",
                        "json"],
                "floor": [floor, address, key, ACCOUNT_ID],
            }
            # One untimed run of each, which also checks what they print.
            for name, argv in programs.items():
                out = run(argv, scratch, env)[2]
                if ACCOUNT_ID not in out:
                    sys.exit(f"{name} printed no account {ACCOUNT_ID}: {out!r}")
            walls, peaks = measure(programs, runs, scratch, env)
        finally:
            ledger.stdin.close()
            ledger.wait(timeout=10)

    print(f"{runs} runs each against r42_fake_ledger{' --http' if args.http else ''}")
    print(f"{'':8}{'median wall':>14}{'p90 wall':>12}{'median peak RSS':>18}")
    for name in programs:
        print(f"{name:8}{statistics.median(walls[name]) * 1000:>11.2f} ms{percentile(walls[name], 0.9) * 1000:>9.2f} ms"
              f"{statistics.median(peaks[name]) / 1024:>14.2f} MiB")
    wall_ratio = statistics.median(walls["r42"]) / statistics.median(walls["floor"])
    memory_ratio = statistics.median(peaks["r42"]) / statistics.median(peaks["floor"])
    print(f"r42/floor median wall: {wall_ratio:.2f} (goal <= {WALL_GOAL}: {'met' if wall_ratio <= WALL_GOAL else 'missed'})")
    print(f"r42/floor peak memory: {memory_ratio:.2f} (goal <= {MEMORY_GOAL}: "
          f"{'met' if memory_ratio <= MEMORY_GOAL else 'missed'})")


if __name__ == "__main__":
    main()
