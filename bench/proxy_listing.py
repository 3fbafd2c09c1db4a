#!/usr/bin/env python3
"""Whole runs of `r42 find accounts` through nginx as the TLS front of a slow ledger.

Starts r42_fake_ledger twice, over gRPC and with its REST side (--http), both listing N accounts
whose every lookup answers after 20 ms, and r42_nginx (Debian's nginx, configured as the tests
configure it) in front of them: a gRPC front (grpc_pass), a REST front over TLS with HTTP/2 and
one over TLS with HTTP/1.1 only. Then:

1. 1,000 accounts: R runs through each front, the order of the fronts turned every other round;
   median wall time and the TLS connections of each run (the distinct $connection of the
   front's port in nginx's access log).
2. 1,500 accounts with nginx's default keepalive_requests (1,000 requests per connection, so
   that a connection closes while lookups are in flight): R runs through each front.

Goals: every run succeeds and prints what a direct run prints; REST over HTTP/2 uses at most
ceil(1,000 / http2_max_concurrent_streams) connections and is faster than HTTP/1.1 over TLS.

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger r42_nginx
    python3 bench/proxy_listing.py [-n RUNS] [--keepalive-requests N] [--streams N]
"""

import argparse
import contextlib
import json
import math
import statistics
import subprocess
import sys
import time
from pathlib import Path

from r42bench import at_least, binaries, fake_ledger, field, indexed_account, scratch, verdict

ACCOUNT_ID = "01800002000000000500000000000003"
OWNER = "AQID"
DELAY_MS = 20
SMALL, LARGE = 1000, 1500
FRONTS = ("gRPC", "REST h2", "REST h1.1")


def ledger_script(folder, count):
    """The script of a listing of `count` records, all of the one account, whose every lookup
    answers after DELAY_MS."""
    # ListAccountMetadataResponse: repeated AccountMetadata (id: field 12) in field 1.
    (folder / f"list-{count}.bin").write_bytes(field(1, field(12, bytes.fromhex(ACCOUNT_ID))) * count)
    (folder / "account.bin").write_bytes(indexed_account(bytes.fromhex(ACCOUNT_ID)))
    script = folder / f"script-{count}.json"
    script.write_text(json.dumps({"ListAccountMetadata": {"file": f"list-{count}.bin"},
                                  "GetIndexedAccount": {"file": "account.bin", "delay_ms": DELAY_MS}}))
    return script


class Nginx:
    """r42_nginx before the two fakes, for the length of a `with` block."""

    def __init__(self, program, grpc_upstream, http_upstream, args):
        self.child = subprocess.Popen([program, "--grpc-upstream", grpc_upstream, "--http-upstream", http_upstream,
                                       *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.child.stdout.readline()
        if not line:
            self.child.wait(timeout=10)
            sys.exit(f"{program} did not start")
        fronts = json.loads(line)
        self.ca_file = fronts["ca_file"]
        self.access_log = Path(fronts["access_log"])
        self.ports = {"gRPC": fronts["grpc"], "REST h2": fronts["rest_h2"], "REST h1.1": fronts["rest_h1"]}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.child.stdin.close()
        self.child.wait(timeout=15)

    def server_args(self, front):
        address = f"127.0.0.1:{self.ports[front]}"
        return ["-s", address] if front == "gRPC" else ["--http", "-s", address]

    def log_size(self):
        return self.access_log.stat().st_size if self.access_log.exists() else 0

    def connections(self, front, since):
        """The distinct connections of `front` in the access log's lines after byte `since`. nginx
        writes a line as its request ends, which may trail the client's exit a moment."""
        time.sleep(0.05)
        port = str(self.ports[front])
        with open(self.access_log, "rb") as log:
            log.seek(since)
            fields = [line.split() for line in log.read().decode(errors="replace").splitlines()]
        return len({f[0] for f in fields if f[1:2] == [port]})


def attempt(argv, cwd, env, timeout=120):
    """Runs argv to its end, failing or not: (wall seconds, exit status, stdout, stderr)."""
    start = time.perf_counter()
    try:
        done = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return time.perf_counter() - start, -1, b"", b"timed out"
    return time.perf_counter() - start, done.returncode, done.stdout, done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=at_least(1), default=5, help="runs per front and phase (default 5)")
    parser.add_argument("--keepalive-requests", type=at_least(1), default=1000,
                        help="nginx's keepalive_requests in the 1,000-account phase (default 1000)")
    parser.add_argument("--streams", type=at_least(1), default=128,
                        help="nginx's http2_max_concurrent_streams (default 128)")
    args = parser.parse_args()
    r42, fake, nginx_program = binaries("r42", "r42_fake_ledger", "r42_nginx")

    failures = []
    walls = {front: [] for front in FRONTS}
    connections = {front: [] for front in FRONTS}
    large_ok = {front: 0 for front in FRONTS}
    with scratch() as (folder, key, env):
        find = ["-k", str(key), "find", "accounts", "-o", OWNER, "-f", "json"]
        for count, nginx_args in ((SMALL, ["--keepalive-requests", str(args.keepalive_requests)]), (LARGE, [])):
            script = ledger_script(folder, count)
            with contextlib.ExitStack() as stack:
                grpc = stack.enter_context(fake_ledger(fake, "--script", script))
                http = stack.enter_context(fake_ledger(fake, "--http", "--script", script))
                nginx = stack.enter_context(
                    Nginx(nginx_program, grpc, http, nginx_args + ["--http2-max-concurrent-streams", str(args.streams)]))
                run_env = dict(env, SSL_CERT_FILE=nginx.ca_file)
                _, status, expected, err = attempt([r42, "-s", grpc, "--no-tls", *find], folder, run_env)
                if status != 0:
                    sys.exit(f"the direct run failed ({status}): {err.decode(errors='replace')}")
                for i in range(args.runs):
                    for front in (FRONTS if i % 2 == 0 else tuple(reversed(FRONTS))):
                        since = nginx.log_size()
                        wall, status, out, err = attempt([r42, *nginx.server_args(front), *find], folder, run_env)
                        if status != 0 or out != expected:
                            failures.append(f"{count} accounts, {front}, run {i + 1}: status {status}, "
                                            f"{len(out)} of {len(expected)} bytes: "
                                            f"{err.decode(errors='replace').strip()[:300]}")
                        elif count == SMALL:
                            walls[front].append(wall)
                            connections[front].append(nginx.connections(front, since))
                        else:
                            large_ok[front] += 1

    print(f"find accounts through nginx: {SMALL} accounts (keepalive_requests {args.keepalive_requests}, "
          f"http2_max_concurrent_streams {args.streams}), every lookup after {DELAY_MS} ms; "
          f"{args.runs} runs per front")
    for front in FRONTS:
        if walls[front]:
            print(f"  {front:10} median {statistics.median(walls[front]) * 1000:7.1f} ms, "
                  f"connections per run {min(connections[front])}..{max(connections[front])}")
        else:
            print(f"  {front:10} no run succeeded")
    print(f"{LARGE} accounts, default keepalive_requests: "
          + ", ".join(f"{front} {large_ok[front]}/{args.runs} succeeded" for front in FRONTS))
    for failure in failures:
        print(f"  failed: {failure}")

    limit = math.ceil(SMALL / args.streams)
    h2 = connections["REST h2"]
    print(f"goal: every run succeeds: {verdict(not failures)}")
    print(f"goal: REST h2 at most {limit} connections: {verdict(bool(h2) and max(h2) <= limit)} "
          f"({max(h2) if h2 else '-'})")
    if walls["REST h2"] and walls["REST h1.1"]:
        h2_median, h1_median = statistics.median(walls["REST h2"]), statistics.median(walls["REST h1.1"])
        print(f"goal: REST h2 faster than HTTP/1.1 over TLS: {verdict(h2_median < h1_median)} "
              f"({h2_median * 1000:.1f} ms against {h1_median * 1000:.1f} ms)")
    else:
        print("goal: REST h2 faster than HTTP/1.1 over TLS: missed (no successful runs to compare)")


if __name__ == "__main__":
    main()
