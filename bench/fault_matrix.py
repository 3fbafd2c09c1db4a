#!/usr/bin/env python3
"""A matrix of faults that a listing's lookups meet, run for several builds of r42 in one run.

Sections (--rows picks them; all by default):

matrix: `r42 find accounts -f json` of --ids accounts (default 1,000; --spread-ids sets it for
  one spread) for every cell of
    answer times  x  way  x  fault:
  - answer times (--spreads): every lookup after 20 ms ("20ms"); after 300-700 ms ("300-700ms")
    or 0.1-2 s ("0.1-2s"), drawn uniformly with a fixed seed (as faults.spread_delays), the fake
    taking them in turn;
  - ways (--ways): gRPC straight to the ledger ("grpc"), REST straight to it ("rest"), and
    through nginx: its gRPC front ("nginx-grpc"), REST over HTTP/2 ("nginx-h2") and REST over
    HTTP/1.1 ("nginx-h1"), all with TLS;
  - faults (--faults):
    "503": for 0.3 s the lookups are answered 503 at once: by nginx itself through a front; by
      the fake ledger itself on a direct way (its "outage" command: gRPC UNAVAILABLE, REST 503);
    "504": the same with 504 (direct gRPC: DEADLINE_EXCEEDED, at once, after no time on the wire);
    "restart": the ledger restarts on its port, away 0.5 s (faults.restart);
    "held": the ledger holds the first sending of the next two lookups that reach it 3 s (its
      "hold" command). Through a front, nginx has grpc_read_timeout / proxy_read_timeout 2 s,
      so it answers those two 504 after 2 s and they go again. Straight to the ledger there is
      no gateway: the two lookups are answered after 3 s, and the cell checks only that the
      list completes, unchanged, within its bound. Its fault lasts 2 s through a front (the
      time-out) and 3 s on a direct way (the hold). (With the 0.1-2 s spread, a lookup whose
      answer comes close to 2 s may meet the front's time-out in a run without the fault too.)
  A fault starts 1.7 s into a run for the spreads 300-700 ms and 0.1-2 s (their first round of
  lookups is still under way then), and for the 20 ms spread, whose lookups are all answered
  within some 0.2 s, the moment the first lookup reaches the ledger (its record watched), so that
  it meets lookups under way and not the listing or the end of the run. On a direct way, an
  outage (503, 504) set 1.7 s into a run begins with the next lookup that reaches the ledger:
  the listing sends its lookups in rounds of its window, and 1.7 s falls between two rounds at
  300-700 ms, when only a few lookups come, so that an outage of a fixed 0.3 s could meet none
  (a run it missed would pass by chance). A run in which no lookup came for it within
  OUTAGE_WITHIN_S counts as failed for every build, as one whose fault never came.
keepalive: 3,000 accounts at 300-700 ms through the gRPC front of an nginx that closes each
  connection after 10 requests (keepalive_requests 10), with a relay between r42 and nginx; 2 s
  into a run (a) the relay resets every connection it carries, or (b) it refuses new
  connections (its listening socket closed) for 0.3 s.
cut: REST straight to the ledger through a relay that passes only the first N bytes (20, 2,000
  and 19,000) from the ledger on the first connection and then closes it (a reply cut short):
  `find accounts` of 1,000 accounts (20 ms lookups) and `get account` must succeed and print
  what they print without the relay. The table says in how many runs the relay did cut (a
  `get account` reply shorter than N is not cut).
fast: failures stay fast:
  - silent: behind each front of an nginx whose lookups go to a backend that never answers,
    nginx answering each 504 after 2 s: `get account` fails within 5.5 s, a listing of 1,000
    within 6 s with at most 512 lookups answered 504 (counted in nginx's access log);
  - refusing: r42_refusing_server (every stream refused after the listing), gRPC and REST h2:
    the listing fails within 15 s, no lookup sent more than 13 times;
  - down: a ledger gone for good (a relay that goes down as the first lookup reaches the
    ledger, then resets every connection): gRPC after at most 24 connection attempts after it
    went, REST after at most 300, each failing within 3 s of its start.

Every cell of matrix and keepalive runs --runs times (default 3) per build without the fault and
with it: the cells, the builds and the two runs of each in turn, the order reversed every other
round. A run with the fault passes when it completes, prints byte for byte what the build's
direct run prints, and takes at most: the cell's median run without the fault + the fault's
length + 1 s + two of the slowest answer times of its spread. With --shared-clean, the cells of
one way behind one nginx set-up share one run without a fault a round (the "held" cells behind
nginx with its 2 s time-out have their own): fewer runs, the same bound.

--build (repeatable) names the builds, oldest first: the last one is the new build. Each table
shows every build side by side (runs that passed / runs, the median without the fault, the median
and slowest with it) and the verdict of the new build: "pass" when it passed every run (paired
by round, with and without the fault) that an older build passed, else "FAIL n" with n such
runs ("pass, mended" when an older build failed a run that the new build passed; "pass, n
failed as before" when the new build failed only runs that every older one failed too); with one
build, whether it passed every run. The end says how many runs some older build passed that the
new build failed. The fakes (r42_fake_ledger, r42_nginx, r42_refusing_server) come from
R42_BUILD_DIR, whichever r42 runs. Progress goes to stderr, one line a run.

A full run of three builds at 3 runs a cell takes some 2 h 15 min (a build's round of the
matrix some 13 min: 1 for 20 ms, 4.5 for 300-700 ms, 8 for 0.1-2 s, the REST ways' lists the
slowest; the other sections some 1.5 min). --shared-clean takes about a quarter off the matrix,
--ids 500 about half of the rest, --runs 2 a third: all three, some 45 min. --spreads, --ways and
--faults split the matrix over several runs.

    R42_JOBS=4 scripts/build r42_fake_ledger r42_nginx r42_refusing_server
    python3 bench/fault_matrix.py [-n RUNS] [--rows matrix,keepalive,cut,fast] [--spreads ...]
                                  [--ways ...] [--faults ...] [--ids N] [--shared-clean]
                                  [--build DIR ...]
For example the 300-700 ms matrix alone, one run a cell, the build before against today's:
    python3 bench/fault_matrix.py -n 1 --rows matrix --spreads 300-700ms --build /work/b605/build \\
        --build /work/bmain/build
"""

import argparse
import contextlib
import statistics
import sys
import time
from collections import namedtuple

from faults import (Ledger, Relay, add_build_options, builds, expected_outputs, faulted_run, outage, restart,
                    spread_delays, turns, wait_for_lookup)
from large_listing import down_run
from proxy_listing import Nginx, count_status, refusing_run, silent_backend
from r42bench import at_least, attempt, binaries, listing_script, scratch

ACCOUNT_ID = "01800002000000000500000000000003"
OWNER = "AQID"

# Answer times: (name, lowest ms, highest ms, when a fault starts: seconds into the run, or None
# for the moment the first lookup reaches the ledger).
Spread = namedtuple("Spread", "name low high at")
SPREADS = (Spread("20ms", 20, 20, None), Spread("300-700ms", 300, 700, 1.7), Spread("0.1-2s", 100, 2000, 1.7))
WAYS = {"grpc": "gRPC direct", "rest": "REST direct", "nginx-grpc": "nginx gRPC", "nginx-h2": "nginx REST h2",
        "nginx-h1": "nginx REST h1.1"}
FRONT_OF_WAY = {"nginx-grpc": "gRPC", "nginx-h2": "REST h2", "nginx-h1": "REST h1.1"}
OUTAGE_S = 0.3
AWAY_S = 0.5
HOLD_S, HELD, GATEWAY_TIMEOUT_S = 3.0, 2, 2
# The hold meets the next two lookups that come within this time (lookups come by the hundred a
# second while a run is under way); one left then is dropped.
HOLD_WITHIN_S = 1.0
FAULTS = {"503": f"503 {OUTAGE_S} s", "504": f"504 {OUTAGE_S} s", "restart": f"restart {AWAY_S} s",
          "held": f"2 held {HOLD_S:.0f} s"}
# Beyond the run without the fault and the fault itself, a run with it may take this and two of
# the slowest answer times: back-offs and the time a lookup waits for its turn to go again.
SLACK_S = 1.0
# How long a watch for the first lookup waits before it gives the fault up.
FIRST_LOOKUP_WAIT_S = 10
# How long an outage set for the next lookup waits for one (longer than the pause between two
# rounds of the listing's lookups at 0.1-2 s) before it is dropped.
OUTAGE_WITHIN_S = 2.5

KEEPALIVE_IDS, KEEPALIVE_REQUESTS, KEEPALIVE_AT, REFUSE_S = 3000, 10, 2.0, 0.3
CHECK_IDS = 1000  # the listings of the sections cut and fast
CUTS = (20, 2000, 19000)
SILENT_GET_S, SILENT_LIST_S, SILENT_MOST_504 = 5.5, 6.0, 512
REFUSED_MOST_SENDINGS, REFUSED_MAX_WALL_S = 13, 15.0
DOWN_MAX_WALL_S, DOWN_MOST_ATTEMPTS = 3.0, {"gRPC": 24, "REST": 300}

ROWS = ("matrix", "keepalive", "cut", "fast")


def listing(key):
    return ["-k", str(key), "find", "accounts", "-o", OWNER, "-f", "json"]


def get_account(key):
    return ["-k", str(key), "get", "account", ACCOUNT_ID, "-f", "json"]


def ms(seconds):
    return f"{seconds * 1000:.0f}" if seconds is not None else "-"


class Progress:
    """One line on stderr a run: how far the whole run is, and a guess of what is left."""

    def __init__(self, total):
        self.total, self.done, self.began = total, 0, time.monotonic()

    def step(self, what, wall, passed):
        self.done += 1
        spent = time.monotonic() - self.began
        left = spent / self.done * (self.total - self.done)
        print(f"[{self.done}/{self.total} {spent / 60:.1f} min, ~{left / 60:.0f} min left] {what}: "
              f"{wall:.2f} s {'ok' if passed else 'FAILED'}", file=sys.stderr, flush=True)


# One cell of a section: its name, the server arguments and environment of r42, the fault (a
# function, returning None when it never came about), when it comes (seconds into the run), the
# fault's length and the slowest answer time (the bound's parts), and the key of its runs without
# the fault (its name, or one that cells share).
Cell = namedtuple("Cell", "name server env fault at length slowest clean")


def allowance(cell):
    return cell.length + SLACK_S + 2 * cell.slowest


class Outcomes:
    """What each run gave, by (section, row, build label, "clean" or "fault"): {round: (passed,
    wall, what it said)}. A matrix run with the fault is judged at the end against its bound."""

    def __init__(self):
        self.runs = {}
        self.failures = []

    def add(self, key, round_, passed, wall, said):
        self.runs.setdefault(key, {})[round_] = (passed, wall, said)

    def get(self, key):
        return self.runs.get(key, {})


def run_cells(section, cells, build_list, runs, argv, folder, expected, outcomes, progress):
    """`runs` rounds of every cell for every build, without its fault (once a round per key of
    runs without the fault) and with it, each in turn and reversed every other round."""
    for i in range(runs):
        clean_done = set()
        for cell in turns(cells, i):
            for build in turns(build_list, i):
                for faulted in turns((False, True), i):
                    if not faulted:
                        if (cell.clean, build.label) in clean_done:
                            continue
                        clean_done.add((cell.clean, build.label))
                    wall, status, out, err, came = faulted_run(
                        [build.r42, *cell.server, *argv], folder, cell.env, at=cell.at,
                        fault=cell.fault if faulted else None)
                    passed = status == 0 and out == expected[build.label]
                    said = ("" if passed else f"status {status}, {len(out)} of {len(expected[build.label])} bytes: "
                            f"{' '.join(err.decode(errors='replace').split())[:240]}")
                    if faulted and came is None:  # a run the fault missed tells nothing: it counts as failed
                        passed, said = False, (said + "; " if said else "") + "the fault never came"
                    row = cell.name if faulted else cell.clean
                    outcomes.add((section, row, build.label, "fault" if faulted else "clean"), i, passed, wall, said)
                    progress.step(f"{section} / {row} / {build.label} / {'fault' if faulted else 'clean'} "
                                  f"run {i + 1}", wall, passed)


def judge_cells(section, cells, build_list, outcomes):
    """Per (cell, build): ({round: passed} of the runs with the fault, the same of the runs
    without, the median without, the limit); a run with the fault passes within the limit."""
    judged = {}
    for cell in cells:
        for build in build_list:
            clean = outcomes.get((section, cell.clean, build.label, "clean"))
            faulted = outcomes.get((section, cell.name, build.label, "fault"))
            walls = [wall for passed, wall, _ in clean.values() if passed]
            base = statistics.median(walls) if walls else None
            limit = base + allowance(cell) if base is not None else None
            judged[(cell.name, build.label)] = (
                {i: passed and limit is not None and wall <= limit for i, (passed, wall, _) in faulted.items()},
                {i: passed for i, (passed, _, _) in clean.items()}, base, limit)
    return judged


def verdict_of(build_list, passes):
    """The new build's verdict over `passes` ({label: {(kind, round): passed}}): (text, runs an
    older build passed that the new one failed)."""
    newest, older = build_list[-1], build_list[:-1]
    mine = passes[newest.label]
    if not older:
        return ("met" if all(mine.values()) else "missed"), 0
    lost = sum(1 for run, passed in mine.items()
               if not passed and any(passes[b.label].get(run) for b in older))
    mended = any(passed and any(passes[b.label].get(run) is False for b in older) for run, passed in mine.items())
    if lost:
        return f"FAIL {lost}", lost
    failed = sum(1 for passed in mine.values() if not passed)
    return ("pass, mended" if mended else f"pass, {failed} failed as before" if failed else "pass"), 0


def print_cells(title, section, cells, build_list, outcomes):
    """The table of a matrix-like section; returns the runs some older build passed that the
    new build failed."""
    judged = judge_cells(section, cells, build_list, outcomes)
    width = max(len(c.name) for c in cells) + 2
    print(title)
    print(f"  {'':{width}}" + "".join(f"| {b.label:<32}" for b in build_list) + "|")
    print(f"  {'cell':{width}}" + f"| {'ok':>5} {'clean':>6} {'fault':>6} {'max':>6} {'limit':>5}" * len(build_list)
          + "| verdict")
    lost_total = 0
    for cell in cells:
        line = f"  {cell.name:{width}}"
        passes = {}
        for build in build_list:
            faulted, clean, base, limit = judged[(cell.name, build.label)]
            walls = [w for p, w, _ in outcomes.get((section, cell.name, build.label, "fault")).values() if p]
            line += (f"| {f'{sum(faulted.values())}/{len(faulted)}':>5} {ms(base):>6} "
                     f"{ms(statistics.median(walls) if walls else None):>6} {ms(max(walls) if walls else None):>6} "
                     f"{ms(limit):>5}")
            passes[build.label] = {**{("fault", i): p for i, p in faulted.items()},
                                   **{("clean", i): p for i, p in clean.items()}}
        text, lost = verdict_of(build_list, passes)
        lost_total += lost
        print(line + f"| {text}")
    shown = set()
    for cell in cells:
        for build in build_list:
            faulted, clean, _, limit = judged[(cell.name, build.label)]
            for kind, row, verdicts in (("clean", cell.clean, clean), ("fault", cell.name, faulted)):
                if (row, build.label, kind) in shown:
                    continue
                shown.add((row, build.label, kind))
                for i, (passed, wall, said) in sorted(outcomes.get((section, row, build.label, kind)).items()):
                    if not verdicts[i]:
                        why = said or f"{ms(wall)} ms over the limit of {ms(limit)} ms"
                        print(f"  failed: {row}, {build.label}, {'with' if kind == 'fault' else 'without'} the fault, "
                              f"run {i + 1}: {why}")
    print("  (ms; ok: runs with the fault that passed / runs; clean: median without it; fault, max: median and "
          "slowest with it; limit: clean + fault + 1 s + 2 slowest answers)", flush=True)
    return lost_total


def at_first_lookup(record, fault):
    """`fault` set off the moment the fake's record shows a lookup that came after the call."""
    def fault_then():
        since = record.stat().st_size
        if wait_for_lookup(record, since, time.monotonic() + FIRST_LOOKUP_WAIT_S):
            return fault()
        return None
    return fault_then


def matrix_cells(spread, ways, fault_names, ledgers, fronts, records, env, shared_clean):
    """The cells of one spread: way by fault."""
    slowest = spread.high / 1000
    cells = []
    for way in ways:
        front = FRONT_OF_WAY.get(way)
        ledger = ledgers["gRPC" if way in ("grpc", "nginx-grpc") else "REST"]
        record = records["gRPC" if way in ("grpc", "nginx-grpc") else "REST"]
        for name in fault_names:
            if front is None:
                server = (["-s", ledger.address, "--no-tls"] if way == "grpc"
                          else ["--http", "-s", ledger.address, "--no-tls"])
                run_env, setting = env, ""
            else:
                setting = {"504": "504", "held": "time-out 2 s"}.get(name, "503")
                nginx = fronts[setting]
                server, run_env = nginx.server_args(front), dict(env, SSL_CERT_FILE=nginx.ca_file)
            if name in ("503", "504"):
                code = "UNAVAILABLE" if name == "503" else "DEADLINE_EXCEEDED"
                if front:
                    fault = outage(fronts[setting], OUTAGE_S)
                elif spread.at is None:
                    fault = lambda ledger=ledger, code=code: ledger.outage(OUTAGE_S, code)
                else:
                    fault = lambda ledger=ledger, code=code, record=record: ledger.outage_at_next(
                        OUTAGE_S, code, record, OUTAGE_WITHIN_S)
                length = OUTAGE_S
            elif name == "restart":
                fault, length = restart(ledger, AWAY_S), AWAY_S
            else:
                fault = lambda ledger=ledger: ledger.hold(HOLD_S, HELD, HOLD_WITHIN_S)
                length = GATEWAY_TIMEOUT_S if front else HOLD_S
            at = spread.at
            if at is None:
                fault, at = at_first_lookup(record, fault), 0.0
            cell_name = f"{WAYS[way]}, {FAULTS[name]}"
            clean = (f"{WAYS[way]}" + (f", nginx {setting}" if front and setting == "time-out 2 s" else "")
                     if shared_clean else cell_name)
            cells.append(Cell(cell_name, server, run_env, fault, at, length, slowest, clean))
    return cells


def matrix_rows(args, build_list, fake, nginx_program, progress, outcomes):
    ways, fault_names = args.ways.split(","), args.faults.split(",")
    lost = 0
    for spread in [s for s in SPREADS if s.name in args.spreads.split(",")]:
        ids = args.ids_of.get(spread.name, args.ids)
        with scratch() as (folder, key, env), contextlib.ExitStack() as stack:
            delays = spread_delays(ids, spread=(spread.low, spread.high))
            script = listing_script(folder, ids, ACCOUNT_ID, delays)
            records = {t: folder / f"{t}.jsonl" for t in ("gRPC", "REST")}
            ledgers = {}
            for transport, flags in (("gRPC", []), ("REST", ["--http"])):
                records[transport].touch()
                ledgers[transport] = stack.enter_context(
                    Ledger(fake, *flags, "--script", script, "--record", str(records[transport])))
            fronts = {}
            if any(way in FRONT_OF_WAY for way in ways):
                settings = {"503": ["--outage-status", "503"], "504": ["--outage-status", "504"],
                            "time-out 2 s": ["--proxy-read-timeout", str(GATEWAY_TIMEOUT_S)]}
                needed = {{"504": "504", "held": "time-out 2 s"}.get(name, "503") for name in fault_names}
                for setting in needed:
                    fronts[setting] = stack.enter_context(Nginx(nginx_program, ledgers["gRPC"].address,
                                                                ledgers["REST"].address, settings[setting]))
            argv = listing(key)
            expected = expected_outputs(build_list, ledgers["gRPC"].address, argv, folder, env)
            cells = matrix_cells(spread, ways, fault_names, ledgers, fronts, records, env, args.shared_clean)
            run_cells(spread.name, cells, build_list, args.runs, argv, folder, expected, outcomes, progress)
            when = (f"{spread.at} s into a run" if spread.at is not None
                    else "as the first lookup reaches the ledger")
            lost += print_cells(f"find accounts of {ids} ids, lookups after "
                                f"{spread.low if spread.low == spread.high else f'{spread.low}-{spread.high}'} ms; "
                                f"each fault {when}; {args.runs} runs per cell and build, with and without the fault",
                                spread.name, cells, build_list, outcomes)
    return lost


def keepalive_rows(args, build_list, fake, nginx_program, progress, outcomes):
    with scratch() as (folder, key, env), contextlib.ExitStack() as stack:
        script = listing_script(folder, KEEPALIVE_IDS, ACCOUNT_ID, spread_delays(KEEPALIVE_IDS))
        ledger = stack.enter_context(Ledger(fake, "--script", script))
        nginx = stack.enter_context(Nginx(nginx_program, ledger.address, "",
                                          ["--keepalive-requests", str(KEEPALIVE_REQUESTS)]))
        relay = stack.enter_context(Relay(nginx.ports["gRPC"]))
        run_env = dict(env, SSL_CERT_FILE=nginx.ca_file)
        argv = listing(key)
        expected = expected_outputs(build_list, ledger.address, argv, folder, env)
        server = ["-s", relay.address]
        cells = [Cell(f"every connection reset at {KEEPALIVE_AT:g} s", server, run_env, relay.reset_all,
                      KEEPALIVE_AT, 0.0, 0.7, "reset"),
                 Cell(f"new connections refused {REFUSE_S} s at {KEEPALIVE_AT:g} s", server, run_env,
                      lambda: relay.refuse(REFUSE_S), KEEPALIVE_AT, REFUSE_S, 0.7, "refused")]
        run_cells("keepalive", cells, build_list, args.runs, argv, folder, expected, outcomes, progress)
        return print_cells(f"find accounts of {KEEPALIVE_IDS} ids, lookups after 300-700 ms, through nginx's gRPC "
                           f"front at keepalive_requests {KEEPALIVE_REQUESTS}, a relay between r42 and nginx; "
                           f"{args.runs} runs per cell and build, with and without the fault",
                           "keepalive", cells, build_list, outcomes)


def print_checks(title, section, rows, build_list, outcomes, measure, summary):
    """The table of a section of checks (each run passes or not by itself), with the column
    `measure`: `summary` of the counts of the runs; returns the runs some older build passed that
    the new build failed."""
    width = max(len(r) for r in rows) + 2
    print(title)
    print(f"  {'row':{width}}" + "".join(f"| {b.label:<27}" for b in build_list) + "| verdict")
    print(f"  {'':{width}}" + f"| {'ok':>5} {'median':>6} {'max':>6} {measure:>7}" * len(build_list) + "|")
    lost_total = 0
    for row in rows:
        line = f"  {row:{width}}"
        passes = {}
        for build in build_list:
            got = outcomes.get((section, row, build.label, "check"))
            walls = [wall for _, wall, _ in got.values()]
            counts = [said[0] for _, _, said in got.values() if said[0] is not None]
            line += (f"| {f'{sum(p for p, _, _ in got.values())}/{len(got)}':>5} "
                     f"{ms(statistics.median(walls) if walls else None):>6} {ms(max(walls) if walls else None):>6} "
                     f"{summary(counts) if counts else '-':>7}")
            passes[build.label] = {i: p for i, (p, _, _) in got.items()}
        text, lost = verdict_of(build_list, passes)
        lost_total += lost
        print(line + f"| {text}")
    for row in rows:
        for build in build_list:
            for i, (passed, wall, said) in sorted(outcomes.get((section, row, build.label, "check")).items()):
                if not passed:
                    print(f"  failed: {row}, {build.label}, run {i + 1}: {ms(wall)} ms, {said[1]}")
    return lost_total


def cut_rows(args, build_list, fake, progress, outcomes):
    commands = {"find accounts": listing, "get account": get_account}
    rows = []
    with scratch() as (folder, key, env), contextlib.ExitStack() as stack:
        script = listing_script(folder, CHECK_IDS, ACCOUNT_ID, 20)
        ledger = stack.enter_context(Ledger(fake, "--http", "--script", script))
        expected = {}
        for name, command in commands.items():
            for build in build_list:
                _, status, expected[(name, build.label)], err = attempt(
                    [build.r42, "--http", "-s", ledger.address, "--no-tls", *command(key)], folder, env)
                if status != 0:
                    sys.exit(f"the direct REST run of {name} by {build.label} failed ({status}): "
                             f"{err.decode(errors='replace')}")
        cases = [(name, n) for name in commands for n in CUTS]
        rows = [f"{name}, cut after {n} bytes" for name, n in cases]
        for i in range(args.runs):
            for name, n in turns(cases, i):
                for build in turns(build_list, i):
                    with Relay(ledger.port, cut_after=n) as relay:
                        wall, status, out, err = attempt([build.r42, "--http", "-s", relay.address, "--no-tls",
                                                          *commands[name](key)], folder, env, timeout=60)
                        cut = relay.cut
                    passed = status == 0 and out == expected[(name, build.label)]
                    said = (1 if cut else 0, "" if passed else f"status {status}: "
                            f"{' '.join(err.decode(errors='replace').split())[:240]}")
                    row = f"{name}, cut after {n} bytes"
                    outcomes.add(("cut", row, build.label, "check"), i, passed, wall, said)
                    progress.step(f"cut / {row} / {build.label} run {i + 1}", wall, passed)
    return print_checks(f"REST straight to the ledger through a relay that cuts what the ledger sends on the first "
                        f"connection after N bytes; find accounts of {CHECK_IDS} ids (20 ms lookups) and get account "
                        f"must succeed; {args.runs} runs each (cut: runs in which the relay did cut)",
                        "cut", rows, build_list, outcomes, "cut", lambda counts: f"{sum(counts)}/{len(counts)}")


def fast_rows(args, build_list, fake, nginx_program, refusing, progress, outcomes):
    rows = []
    fronts = tuple(FRONT_OF_WAY.values())

    def check(row, build, i, wall, passed, count, said):
        if row not in rows:
            rows.append(row)
        outcomes.add(("fast", row, build.label, "check"), i, passed, wall, (count, said))
        progress.step(f"fast / {row} / {build.label} run {i + 1}", wall, passed)

    with scratch() as (folder, key, env):
        script = listing_script(folder, CHECK_IDS, ACCOUNT_ID, 20)
        # Behind a front whose lookups time out.
        with contextlib.ExitStack() as stack:
            backend, drain = stack.enter_context(silent_backend())
            grpc = stack.enter_context(Ledger(fake, "--script", script))
            http = stack.enter_context(Ledger(fake, "--http", "--script", script))
            nginx = stack.enter_context(Nginx(nginx_program, grpc.address, http.address,
                                              ["--lookup-upstream", backend, "--proxy-read-timeout",
                                               str(GATEWAY_TIMEOUT_S)]))
            run_env = dict(env, SSL_CERT_FILE=nginx.ca_file)
            commands = (("get account", get_account(key), SILENT_GET_S, None),
                        ("find accounts", listing(key), SILENT_LIST_S, SILENT_MOST_504))
            for i in range(args.runs):
                for front in turns(fronts, i):
                    for name, argv, most_wall, most_504 in turns(commands, i):
                        for build in turns(build_list, i):
                            drain()
                            since = nginx.log_size()
                            wall, status, _, err = attempt([build.r42, *nginx.server_args(front), *argv], folder,
                                                           run_env, timeout=60)
                            answered = count_status(nginx, front, since, 504)
                            passed = (status not in (0, -1) and wall <= most_wall
                                      and (most_504 is None or answered <= most_504))
                            check(f"504 after 2 s, {front}, {name}", build, i, wall, passed, answered,
                                  f"status {status}, {answered} lookups answered 504: "
                                  f"{' '.join(err.decode(errors='replace').split())[:200]}")
        # A server that refuses every stream.
        for i in range(args.runs):
            for front in turns(("gRPC", "REST h2"), i):
                for build in turns(build_list, i):
                    wall, status, most, requests, _, _ = refusing_run(build.r42, refusing, front, listing(key),
                                                                       folder, env, accounts=CHECK_IDS)
                    passed = (status not in (0, -1) and wall <= REFUSED_MAX_WALL_S and most is not None
                              and most <= REFUSED_MOST_SENDINGS)
                    check(f"refusing server, {front}", build, i, wall, passed, most,
                          f"status {status}, a lookup sent {most} times, {requests} requests")
        # A ledger gone for good.
        for transport, flags in (("gRPC", []), ("REST", ["--http"])):
            record = folder / f"down-{transport}.jsonl"
            record.touch()
            with Ledger(fake, *flags, "--script", script, "--record", str(record)) as ledger:
                for i in range(args.runs):
                    for build in turns(build_list, i):
                        wall, status, attempts, after, said = down_run(
                            lambda address: [build.r42, *flags, "-s", address, "--no-tls", *listing(key)],
                            ledger.port, record, folder, env)
                        passed = (status not in (0, -1) and wall <= DOWN_MAX_WALL_S and after is not None
                                  and attempts <= DOWN_MOST_ATTEMPTS[transport])
                        check(f"down for good, {transport}", build, i, wall, passed, attempts,
                              f"status {status}, {attempts} connection attempts after it went: "
                              f"{said[0] if said else '(nothing)'}")
    title = (f"failures stay fast; {args.runs} runs each. 504 after 2 s: get account within {SILENT_GET_S} s, "
             f"find accounts of {CHECK_IDS} within {SILENT_LIST_S} s and at most {SILENT_MOST_504} 504s (504s); "
             f"refusing server: within {REFUSED_MAX_WALL_S:.0f} s, at most {REFUSED_MOST_SENDINGS} sendings of a "
             f"lookup (most); down for good: within {DOWN_MAX_WALL_S:.0f} s, at most "
             f"{DOWN_MOST_ATTEMPTS['gRPC']} (gRPC) or {DOWN_MOST_ATTEMPTS['REST']} (REST) connection attempts after "
             f"it went (count)")
    return print_checks(title, "fast", rows, build_list, outcomes, "count",
                        lambda counts: f"{min(counts)}..{max(counts)}")


def planned_runs(args, builds_count, rows):
    """How many runs r42 makes in all (for the progress lines)."""
    total = 0
    if "matrix" in rows:
        ways, faults = args.ways.split(","), args.faults.split(",")
        spreads = len([s for s in SPREADS if s.name in args.spreads.split(",")])
        if args.shared_clean:
            fronted = [w for w in ways if w in FRONT_OF_WAY]
            clean = len(ways) + len(fronted) * (("held" in faults) and len(faults) > 1)
        else:
            clean = len(ways) * len(faults)
        total += spreads * (len(ways) * len(faults) + clean)
    if "keepalive" in rows:
        total += 4
    if "cut" in rows:
        total += 2 * len(CUTS)
    if "fast" in rows:
        total += 3 * 2 + 2 + 2
    return total * builds_count * args.runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=at_least(1), default=3,
                        help="runs per cell and build, with the fault and without (default 3)")
    parser.add_argument("--rows", default=",".join(ROWS),
                        help=f"which sections to run, a comma-separated list of {', '.join(ROWS)} (default: all)")
    parser.add_argument("--spreads", default=",".join(s.name for s in SPREADS),
                        help="the answer times of the matrix (default: all of "
                             f"{', '.join(s.name for s in SPREADS)})")
    parser.add_argument("--ways", default=",".join(WAYS), help=f"the ways of the matrix (default: all of "
                                                              f"{', '.join(WAYS)})")
    parser.add_argument("--faults", default=",".join(FAULTS), help=f"the faults of the matrix (default: all of "
                                                                  f"{', '.join(FAULTS)})")
    parser.add_argument("--ids", type=at_least(1), default=1000,
                        help="accounts of the matrix's listings (default 1000)")
    parser.add_argument("--spread-ids", action="append", default=[], metavar="SPREAD=N",
                        help="accounts of the listings of one spread of the matrix, in place of --ids "
                             "(repeatable; e.g. 0.1-2s=400)")
    parser.add_argument("--shared-clean", action="store_true",
                        help="one run without the fault a round per way and nginx set-up instead of one per cell")
    add_build_options(parser)
    args = parser.parse_args()
    rows = args.rows.split(",")
    for option, given, known in (("--rows", rows, ROWS), ("--spreads", args.spreads.split(","),
                                                           [s.name for s in SPREADS]),
                                 ("--ways", args.ways.split(","), WAYS), ("--faults", args.faults.split(","), FAULTS)):
        if unknown := set(given) - set(known):
            parser.error(f"{option}: no such: {', '.join(sorted(unknown))}")
    args.ids_of = {}
    for item in args.spread_ids:
        name, _, count = item.partition("=")
        if name not in [s.name for s in SPREADS] or not count.isdigit() or int(count) < 1:
            parser.error(f"--spread-ids: not a spread and a count: {item}")
        args.ids_of[name] = int(count)
    fake, nginx_program, refusing = binaries("r42_fake_ledger", "r42_nginx", "r42_refusing_server")
    build_list = builds(args)
    progress = Progress(planned_runs(args, len(build_list), rows))
    outcomes = Outcomes()
    lost = 0
    if "matrix" in rows:
        lost += matrix_rows(args, build_list, fake, nginx_program, progress, outcomes)
    if "keepalive" in rows:
        lost += keepalive_rows(args, build_list, fake, nginx_program, progress, outcomes)
    if "cut" in rows:
        lost += cut_rows(args, build_list, fake, progress, outcomes)
    if "fast" in rows:
        lost += fast_rows(args, build_list, fake, nginx_program, refusing, progress, outcomes)
    if len(build_list) > 1:
        print(f"runs some older build passed that the newest ({build_list[-1].label}) failed: {lost}")
    print(f"(all of it took {(time.monotonic() - progress.began) / 60:.1f} min)")


if __name__ == "__main__":
    main()
