#!/usr/bin/env python3
"""Whole runs of `r42` against hostile files, pipes and peers: time and peak memory per case.

Every case runs the built r42 once as a child process and prints its exit status, wall time,
peak resident memory (from wait4) and the first line of its standard error, beside the goals:

- no case crashes (a status from a signal is a crash; a run killed at its time limit hung);
- every case but the 600 MiB gRPC reply ends within 2 s (gRPC checks its reply limit only once
  the whole message has arrived, so that one stays slow);
- the WebSocket flood to `observe --http`, whose output is not read for 60 s, stays within
  64 MiB above an idle observation;
- the inputs refused by their size bound (256 MiB for standard input and payloads) cost at most
  4 times that bound.

The peers are r42_fake_ledger (gRPC) and small servers of this script (REST replies without end,
endless chunked trailers, a WebSocket flood), all on 127.0.0.1.

The binaries come from the build folder R42_BUILD_DIR (default: build/ of this checkout):
    R42_JOBS=3 scripts/build r42 r42_fake_ledger
    python3 bench/hostile_inputs.py [--flood-seconds 60] [--only NAME]
"""

import argparse
import base64
import contextlib
import hashlib
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time

from r42bench import account_script, binaries, fake_ledger, scratch, verdict

ACCOUNT_ID = "01800002000000000500000000000003"
MIB = 1 << 20
INPUT_BOUND = 256 * MIB
TIME_GOAL = 2.0
FLOOD_GOAL_MIB = 64
INPUT_FACTOR_GOAL = 4
TIME_LIMIT = 120


# ---------------------------------------------------------------------------------------------
# Running r42


class Result:
    def __init__(self, status, wall, peak_kib, err, hung=False):
        self.status, self.wall, self.peak_kib, self.err, self.hung = status, wall, peak_kib, err, hung


def run(argv, cwd, env, stdin=subprocess.DEVNULL, feed=None, read_output=True, limit=TIME_LIMIT):
    """Runs argv to its end or its time limit. `feed(pipe)` writes standard input from a thread
    (and must stop at a broken pipe); without `read_output` standard output is a pipe that is
    never read."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE if feed else stdin,
                                 stdout=subprocess.PIPE, stderr=err)
        writer = None
        if feed:
            writer = threading.Thread(target=feed_quietly, args=(feed, child.stdin), daemon=True)
            writer.start()
        reader = None
        if read_output:
            reader = threading.Thread(target=drain, args=(child.stdout,), daemon=True)
            reader.start()
        hung = False
        deadline = start + limit
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.perf_counter() > deadline:
                hung = True
                child.kill()
                _, status, usage = os.wait4(child.pid, 0)
                break
            time.sleep(0.005)
        wall = time.perf_counter() - start
        child.returncode = status
        if writer:
            writer.join(timeout=5)
        child.stdout.close()
        err.seek(0)
        first = err.read(4096).decode(errors="replace").strip().splitlines()
    code = os.waitstatus_to_exitcode(status)
    return Result(code, wall, usage.ru_maxrss, " / ".join(first[:3])[:160], hung)


def feed_quietly(feed, pipe):
    try:
        feed(pipe)
    except (BrokenPipeError, OSError):
        pass
    finally:
        try:
            pipe.close()
        except OSError:
            pass


def drain(stream):
    try:
        while stream.read(1 << 16):
            pass
    except (OSError, ValueError):
        pass


def endless(unit):
    """A feed that writes `unit` without end."""
    block = unit * max(1, MIB // len(unit))

    def feed(pipe):
        while True:
            pipe.write(block)
    return feed


def counted(head, unit, total):
    """A feed of `head`, then `unit` repeated up to `total` bytes."""
    block = unit * max(1, MIB // len(unit))

    def feed(pipe):
        pipe.write(head)
        left = total
        while left > 0:
            chunk = block[:left]
            pipe.write(chunk)
            left -= len(chunk)
    return feed


# ---------------------------------------------------------------------------------------------
# Peers of this script


class Server:
    """A TCP server on 127.0.0.1 that gives every connection to `serve(conn)` on a thread."""

    def __init__(self, serve):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.address = "127.0.0.1:%d" % self.sock.getsockname()[1]
        self.serve = serve
        self.stop = threading.Event()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.guarded, args=(conn,), daemon=True).start()

    def guarded(self, conn):
        try:
            self.serve(conn, self.stop)
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.stop.set()
        self.sock.close()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def endless_body(conn, stop):
    """A REST reply of 200 whose body never ends."""
    read_head(conn)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1099511627776\r\n\r\n")
    block = b"\0" * MIB
    while not stop.is_set():
        conn.sendall(block)


def endless_trailers(conn, stop):
    """A chunked REST reply whose trailer section never ends."""
    read_head(conn)
    conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n")
    block = b"X-Trailer: " + b"t" * 1000 + b"\r\n"
    block *= 1000
    while not stop.is_set():
        conn.sendall(block)


def ws_frame(payload):
    n = len(payload)
    if n < 126:
        head = bytes([0x82, n])
    elif n < 65536:
        head = bytes([0x82, 126]) + n.to_bytes(2, "big")
    else:
        head = bytes([0x82, 127]) + n.to_bytes(8, "big")
    return head + payload


def finalized_transactions(count):
    """FinalizedTransactions of `count` account creations, each with tx_id 7."""
    one = bytes.fromhex("0a0a0a0432025a0012020807")
    return one * count


def ws_server(flood):
    def serve(conn, stop):
        head = read_head(conn).decode(errors="replace")
        key = next(line.split(":", 1)[1].strip() for line in head.split("\r\n")
                   if line.lower().startswith("sec-websocket-key:"))
        accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC11B65").encode()).digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        if not flood:
            while not stop.is_set() and conn.recv(65536):
                pass
            return
        frames = ws_frame(finalized_transactions(100)) * 64
        conn.setblocking(True)
        while not stop.is_set():
            conn.sendall(frames)
    return serve


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--flood-seconds", type=float, default=60, help="how long the flood's output goes unread")
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    options = parser.parse_args()

    r42, fake = binaries("r42", "r42_fake_ledger")

    with scratch() as (root, key, env), contextlib.ExitStack() as stack:
        script = account_script(root, ACCOUNT_ID)
        big = root / "big-reply.bin"
        with open(big, "wb") as f:
            f.truncate(600 * MIB)
        big_script = root / "big.json"
        big_script.write_text('{"GetIndexedAccount": {"file": "big-reply.bin"}}')

        def folder(name, files):
            path = root / name
            path.mkdir()
            for file, content in files.items():
                (path / file).write_bytes(content)
            return path

        dotted = b"a." * 150_000 + b"a = 1\n"
        header = b"[" + b"a." * 150_000 + b"a]\n"
        brackets = b"[" * (10 * MIB)
        profile_dotted = folder("profile-dotted", {"cli_config.toml": dotted})
        profile_header = folder("profile-header", {"cli_config.toml": header})
        profile_bom_header = folder("profile-bom-header", {"cli_config.toml": b"\xef\xbb\xbf" + header})
        config_dotted = folder("config-dotted", {"config.toml": b"[oauth]\n" + dotted})
        config_header = folder("config-header", {"config.toml": b"[oauth]\n" + header})
        batch = folder("batch", {"b.yaml": brackets})
        batch_tagged = folder("batch-tagged", {"b.yaml": b"- !a" + b"[" * (2 * MIB)})
        payload = root / "payload.bin"
        with open(payload, "wb") as f:
            f.truncate(INPUT_BOUND + 1)
        fifo = root / "certs.fifo"
        os.mkfifo(fifo)

        address = stack.enter_context(fake_ledger(fake, "--script", script))
        big_address = stack.enter_context(fake_ledger(fake, "--script", big_script))
        servers = {name: Server(serve) for name, serve in (("body", endless_body), ("trailers", endless_trailers),
                                                          ("flood", ws_server(True)), ("idle", ws_server(False)))}
        for server in servers.values():
            stack.callback(server.close)
        grpc = [r42, "-s", address, "--no-tls", "-k", key]
        offline_tls = [r42, "-s", "127.0.0.1:1", "get", "bank", "0a0b"]

        def http(name):
            return [r42, "--http", "-s", servers[name].address, "--no-tls", "-k", key]

        # name, argv, working folder, keyword arguments of run, goal kind
        cases = [
            ("cli_config.toml dotted key", grpc + ["get", "account", ACCOUNT_ID], profile_dotted, {}, "time"),
            ("cli_config.toml table header", grpc + ["get", "account", ACCOUNT_ID], profile_header, {}, "time"),
            ("cli_config.toml table header after a BOM", grpc + ["get", "account", ACCOUNT_ID], profile_bom_header, {},
             "time"),
            ("config.toml dotted key", grpc + ["get", "account", ACCOUNT_ID], config_dotted, {}, "time"),
            ("config.toml table header", grpc + ["get", "account", ACCOUNT_ID], config_header, {}, "time"),
            ("batch file of 10 MB '['", [r42, "run", "b.yaml", "batch", "--dry-run"], batch, {}, "time"),
            ("find balances -f yaml, 10 MB '['", grpc + ["find", "balances", "-f", "yaml"], root,
             {"feed": counted(b"", b"[", 10 * MIB)}, "time"),
            ("batch file '- !a' and 2 MB '['", [r42, "run", "b.yaml", "batch", "--dry-run"], batch_tagged, {},
             "time"),
            ("find balances -f yaml, '- !a' and 10 MB '['", grpc + ["find", "balances", "-f", "yaml"], root,
             {"feed": counted(b"- !a", b"[", 10 * MIB)}, "time"),
            ("find balances -f yaml, '[a \"' and 10 MB '['", grpc + ["find", "balances", "-f", "yaml"], root,
             {"feed": counted(b'[a "', b"[", 10 * MIB)}, "time"),
            ("find balances -f json, endless stdin", grpc + ["find", "balances", "-f", "json"], root,
             {"feed": endless(b"[")}, "input"),
            ("find balances -f yaml, endless stdin", grpc + ["find", "balances", "-f", "yaml"], root,
             {"feed": endless(b"- id: x\n")}, "input"),
            ("find balances -f raw, endless stdin", grpc + ["find", "balances", "-f", "raw"], root,
             {"feed": endless(b"[")}, "input"),
            ("find balances csv, 1 GiB line", grpc + ["find", "balances"], root,
             {"feed": counted(b"id\n", b"a", 1 << 30)}, "time"),
            ("invoke payload file of 256 MiB + 1", grpc + ["invoke", "action", "-n", "X", "--from", ACCOUNT_ID,
                                                           "-t", ACCOUNT_ID, "-f", payload], root, {}, "time"),
            ("invoke payload line, endless stdin", grpc + ["invoke", "action", "-n", "X", "--from", ACCOUNT_ID,
                                                           "-t", ACCOUNT_ID], root,
             {"feed": endless(b"p")}, "input"),
            ("gRPC reply of 600 MiB", [r42, "-s", big_address, "--no-tls", "-k", key, "get", "account",
                                       ACCOUNT_ID], root, {}, "none"),
            ("REST reply without end", http("body") + ["get", "account", ACCOUNT_ID], root, {}, "time"),
            ("REST endless chunked trailers", http("trailers") + ["get", "account", ACCOUNT_ID], root, {},
             "time"),
            ("SSL_CERT_FILE a FIFO", offline_tls, root, {"env": {**env, "SSL_CERT_FILE": str(fifo)}}, "time"),
            ("SSL_CERT_FILE /dev/zero", offline_tls, root, {"env": {**env, "SSL_CERT_FILE": "/dev/zero"}},
             "time"),
        ]
        for name, argv, cwd, kwargs, goal in cases:
            if options.only and options.only not in name:
                continue
            kwargs = dict(kwargs)
            run_env = kwargs.pop("env", env)
            report(name, run([str(a) for a in argv], cwd, run_env, **kwargs), goal)

        name = "WebSocket flood, output unread"
        if not options.only or options.only in name:
            observe = ["observe", "accounts"]
            idle = run([str(a) for a in http("idle") + observe], root, env, read_output=False, limit=3)
            flood = run([str(a) for a in http("flood") + observe], root, env, read_output=False,
                        limit=options.flood_seconds)
            growth = (flood.peak_kib - idle.peak_kib) / 1024
            met = growth <= FLOOD_GOAL_MIB and flood.status != -signal.SIGSEGV
            print(f"{name:40} {options.flood_seconds:6.0f} s "
                  f"peak {flood.peak_kib / 1024:8.1f} MiB (idle {idle.peak_kib / 1024:.1f} MiB): "
                  f"+{growth:.1f} MiB (goal <= {FLOOD_GOAL_MIB} MiB: {verdict(met)})")


def report(name, result, goal):
    crashed = result.status < 0 and not result.hung
    verdicts = []
    if crashed:
        verdicts.append(f"CRASH (signal {-result.status})")
    if result.hung:
        verdicts.append(f"HUNG (killed after {result.wall:.0f} s)")
    if goal in ("time", "input"):
        verdicts.append(f"time goal < {TIME_GOAL:.0f} s: {verdict(result.wall < TIME_GOAL)}")
    if goal == "input":
        factor = result.peak_kib * 1024 / INPUT_BOUND
        verdicts.append(f"memory {factor:.2f} x the 256 MiB bound (goal <= {INPUT_FACTOR_GOAL}: "
                        f"{verdict(factor <= INPUT_FACTOR_GOAL)})")
    print(f"{name:40} status {result.status:3} {result.wall:7.2f} s peak {result.peak_kib / 1024:8.1f} MiB  "
          f"{'; '.join(verdicts)}")
    print(f"{'':40} stderr: {result.err}")


if __name__ == "__main__":
    main()
