"""What the benchmark drivers share: the built binaries, a scratch folder with a key file, the
fake ledger, protobuf bytes for its scripts, and whole runs of a program with their wall time,
CPU time and peak resident memory.

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout).
"""

import contextlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from collections import namedtuple
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Where each program lies below the build folder.
_PLACES = {
    "r42": "r42_cli",
    "r42_fake_ledger": "testing",
    "r42_nginx": "testing",
    "r42_refusing_server": "testing",
    "get_account_floor": "bench",
    "get_account_http_floor": "bench",
}


def build_dir():
    return Path(os.environ.get("R42_BUILD_DIR", ROOT / "build")).resolve()


def binaries(*names, build=None, hint=None):
    """The paths of the named programs in the build folder (default: build_dir()); exits when one
    is missing, with `hint` or the build line that makes them."""
    build = build or build_dir()
    paths = [build / _PLACES[name] / name for name in names]
    for path in paths:
        if not path.is_file():
            sys.exit(f"missing {path}: {hint or 'build it with scripts/build ' + ' '.join(names)}")
    return paths


def at_least(minimum):
    """An argparse type: an integer no smaller than `minimum`."""
    def convert(text):
        value = int(text)
        if value < minimum:
            raise ValueError(text)
        return value
    convert.__name__ = f"integer of at least {minimum}"
    return convert


# Protobuf wire form, enough for the fake ledger's scripts.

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
    """An IndexedAccount with a balance of 250000, for an account id given as bytes."""
    issuance = field(1, 1_000_000) + field(2, 3) + field(3, 12)
    instrument = field(1, b"EUR") + field(2, 2) + field(3, b"Euro")
    return (field(1, account_id) + field(3, issuance) + field(4, 250_000) + field(6, instrument)
            + field(7, 10_000_000))


# The scratch folder.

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


@contextlib.contextmanager
def scratch():
    """A fresh folder with a key file: yields (folder, key file, environment of the runs)."""
    with tempfile.TemporaryDirectory(prefix="r42-bench-") as name:
        folder = Path(name)
        key = ed25519_key_file(folder)
        # r42 reads its configuration below HOME and from the working directory: both are the
        # scratch folder, where there is none.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": name, "LANG": "C.UTF-8"}
        yield folder, key, env


def write_script(folder, files, name="script.json"):
    """Writes the replies {method: bytes} beside a script that serves each from its file; returns
    the script's path."""
    entries = []
    for method, reply in files.items():
        (folder / f"{method}.bin").write_bytes(reply)
        entries.append(f'"{method}": {{"file": "{method}.bin"}}')
    script = folder / name
    script.write_text("{" + ", ".join(entries) + "}")
    return script


def account_script(folder, account_id):
    """The fake ledger's script that answers every GetIndexedAccount with the account (hex)."""
    return write_script(folder, {"GetIndexedAccount": indexed_account(bytes.fromhex(account_id))})


def listing_script(folder, count, account_id, delay_ms):
    """The script of a listing of `count` records, all of the one account (hex), whose every
    lookup answers after delay_ms; returns its path."""
    # ListAccountMetadataResponse: repeated AccountMetadata (id: field 12) in field 1.
    (folder / f"list-{count}.bin").write_bytes(field(1, field(12, bytes.fromhex(account_id))) * count)
    (folder / "account.bin").write_bytes(indexed_account(bytes.fromhex(account_id)))
    script = folder / f"script-{count}.json"
    script.write_text(json.dumps({"ListAccountMetadata": {"file": f"list-{count}.bin"},
                                  "GetIndexedAccount": {"file": "account.bin", "delay_ms": delay_ms}}))
    return script


@contextlib.contextmanager
def fake_ledger(fake, *args):
    """Runs r42_fake_ledger with `args` for the length of the block; yields its address."""
    ledger = subprocess.Popen([fake, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        yield "127.0.0.1:" + ledger.stdout.readline().strip()
    finally:
        ledger.stdin.close()
        ledger.wait(timeout=10)


# Whole runs.

Run = namedtuple("Run", "wall cpu peak out")


def run(argv, cwd, env, stdin_path=None, output="keep", stderr=None):
    """Runs argv to its end and exits the driver if it fails, or if `stderr` is given and it
    printed anything else there. `output` says what becomes of standard output: "keep" (its
    text is returned), "count" (its size is) or "discard" (it goes to /dev/null, None is).
    Returns a Run: wall and CPU seconds, peak RSS in KiB, and the output."""
    with tempfile.TemporaryFile() as err, open(stdin_path or os.devnull, "rb") as stdin, \
            open(os.devnull, "wb") as null:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=stdin,
                                 stdout=null if output == "discard" else subprocess.PIPE, stderr=err)
        size = 0
        kept = bytearray()
        if output != "discard":
            while chunk := child.stdout.read(1 << 16):
                size += len(chunk)
                if output == "keep":
                    kept += chunk
            child.stdout.close()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        err.seek(0)
        text = err.read()
        if code != 0 or (stderr is not None and text != stderr):
            sys.exit(f"{argv[0]} failed ({code}): {text.decode(errors='replace')}")
    out = kept.decode() if output == "keep" else size if output == "count" else None
    return Run(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, out)


def attempt(argv, cwd, env, timeout=120):
    """Runs argv to its end, failing or not: (wall seconds, exit status, stdout, stderr)."""
    start = time.perf_counter()
    try:
        done = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return time.perf_counter() - start, -1, b"", b"timed out"
    return time.perf_counter() - start, done.returncode, done.stdout, done.stderr


def interleaved(programs, runs, cwd, env, output="keep"):
    """`runs` rounds of every program, the order reversed every other round, so that a drift of
    the machine meets every program alike: the Runs by name."""
    results = {name: [] for name in programs}
    for i in range(runs):
        order = list(programs) if i % 2 == 0 else list(reversed(programs))
        for name in order:
            results[name].append(run(programs[name], cwd, env, output=output))
    return results


def measure(programs, runs, cwd, env):
    """`runs` interleaved rounds of every program: wall times and peak RSS (KiB) by name."""
    results = interleaved(programs, runs, cwd, env)
    return ({name: [r.wall for r in rs] for name, rs in results.items()},
            {name: [r.peak for r in rs] for name, rs in results.items()})


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def verdict(met):
    return "met" if met else "missed"


def print_walls(walls, peaks, indent=""):
    """A table of the median and 90th percentile of each program's wall times, with its peak RSS
    (KiB) from `peaks`."""
    width = max(8, max(map(len, walls)) + 2)
    print(f"{indent}{'':{width}}{'median wall':>14}{'p90 wall':>12}{'median peak RSS':>18}")
    for name in walls:
        print(f"{indent}{name:{width}}{statistics.median(walls[name]) * 1000:>11.2f} ms"
              f"{percentile(walls[name], 0.9) * 1000:>9.2f} ms{peaks[name] / 1024:>14.2f} MiB")
