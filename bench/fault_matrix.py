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
stalls: lookups that stall while the rest of the list goes on:
  - two held apart: `find accounts` of 300 ids behind the gRPC, REST h2 and REST HTTP/1.1 fronts
    of an nginx that times out after 2 s; the ledger answers the first 256 lookups to arrive after
    1.2 s, the next 44 after 0.3 s and any later after 1.5 s (a list of answer times taken in
    turn), and holds the 101st and the 300th to arrive 3 s (its "hold MS at N ..." command, set
    before the run), so that nginx answers each 504 after 2 s, over a second apart with many
    lookups answered between them. The fault's length: the hold, 3 s.
  - held after an outage: 3,000 ids at 20-50 ms over every way; from the next lookup 0.3 s into
    a run the ledger answers its lookups UNAVAILABLE (REST: 503) at once for 0.2 s, and the next
    4 lookups to arrive after that (another row: the next 300) are held 12 s, longer than a
    lookup's 10 s (the lookups the outage answered do not count for the hold). The fault's length:
    the outage and the hold once for every round of held lookups that the lookups on the wire at
    once take: 12.2 s with 4 held; with 300, two rounds of the window of 256 (24.2 s), over
    HTTP/1.1 (REST direct, nginx REST h1.1) five of its 64 connections (60.2 s). The two rows of
    a way share their runs without the fault.
  - waited for a connection: 1,000 ids at 1-3 s over every way, through a relay before the
    ledger or the front that resets every connection it carries 10 s into a run, when over
    HTTP/1.1 the lookups under way have waited for one of its 64 connections for most of their
    10 s. The fault's length: 0 (a run whose reset met no connection counts as one the fault
    missed).
  --stalls picks the tables (apart, probed, reset), and --ways their ways, so that the section can
  be split over several runs as the matrix can.
  Before every run of these rows the ledger is reset (its "reset" command): what was left of an
  outage or a hold is dropped, and its answer times begin again with the first, so that every run
  meets the same sequence.

Every cell of matrix, keepalive and stalls runs --runs times (default 3) per build without the
fault and with it: the cells, the builds and the two runs of each in turn, the order reversed
every other round. A run with the fault passes when it completes, prints byte for byte what the
build's direct run prints, and takes at most: the cell's median run without the fault + the
fault's length + 1 s + two of the slowest answer times of its spread. With --shared-clean, the cells of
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

A full run of three builds at 3 runs a cell takes some 3 h 40 min (a build's round of the
matrix some 13 min: 1 for 20 ms, 4.5 for 300-700 ms, 8 for 0.1-2 s, the REST ways' lists the
slowest; of stalls some 9.5 min when every row completes: 0.5 for the two held apart, 4.5 after
the outage, most of it the 300 held over HTTP/1.1, 4.5 for the resets, whose lists over HTTP/1.1
take some 35 s; a build that fails its rows early takes less, today's some 6 min; the other
sections some 1.5 min). --shared-clean takes about a quarter off the matrix, --ids 500 about
half of the rest, --runs 2 a third: all three, some 45 min without stalls. --spreads, --ways and
--faults split the matrix over several runs; --rows stalls runs that section alone.

    R42_JOBS=4 scripts/build r42_fake_ledger r42_nginx r42_refusing_server
    python3 bench/fault_matrix.py [-n RUNS] [--rows matrix,keepalive,cut,fast,stalls]
                                  [--spreads ...] [--ways ...] [--faults ...] [--ids N]
                                  [--shared-clean] [--build DIR ...]
For example the 300-700 ms matrix alone, one run a cell, the build before against today's:
    python3 bench/fault_matrix.py -n 1 --rows matrix --spreads 300-700ms --build /work/b605/build \\
        --build /work/bmain/build
"""

import argparse
import contextlib
import math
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

# stalls: two lookups held 3 s apart behind a 2 s gateway time-out (the list's answer times in
# turn: the first 256 lookups, the next 44, any later); a 0.2 s outage from 0.3 s into a run,
# after which the next 4 (or 300) lookups are held 12 s; every connection reset 10 s into a run.
APART_IDS, APART_WAITS_MS, APART_HELD, APART_HOLD_S = 300, ((256, 1200), (44, 300), (16, 1500)), (101, 300), 3.0
PROBED_IDS, PROBED_SPREAD, PROBED_AT, PROBED_OUTAGE_S, PROBED_HOLD_S = 3000, (20, 50), 0.3, 0.2, 12.0
PROBED_HELD = (4, 300)
WAITED_IDS, WAITED_SPREAD, WAITED_AT = 1000, (1000, 3000), 10.0
# Lookups on the wire at once: the list's window, and REST's 64 connections over HTTP/1.1. A hold
# of more lookups than that takes as many rounds of it.
WINDOW, HTTP1_CONNECTIONS = 256, 64
HTTP1_WAYS = ("rest", "nginx-h1")

ROWS = ("matrix", "keepalive", "cut", "fast", "stalls")
STALL_TABLES = ("apart", "probed", "reset")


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
# `before`, when given, is called before every run of the cell, with the fault or without.
Cell = namedtuple("Cell", "name server env fault at length slowest clean before", defaults=(None,))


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
                    if cell.before is not None:
                        cell.before()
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


def way_server(way, ledgers, nginx, env, port=None):
    """The server arguments and environment of r42 for `way` (a key of WAYS): straight to the
    ledger of its transport or through the front of `nginx`; at `port` on 127.0.0.1 instead
    when given (a relay before it)."""
    front = FRONT_OF_WAY.get(way)
    if front is None:
        ledger = ledgers[transport_of(way)]
        address = f"127.0.0.1:{port or ledger.port}"
        return ["-s", address, "--no-tls"] if way == "grpc" else ["--http", "-s", address, "--no-tls"], env
    server = nginx.server_args(front)
    if port:
        server[-1] = f"127.0.0.1:{port}"
    return server, dict(env, SSL_CERT_FILE=nginx.ca_file)


def transport_of(way):
    return "gRPC" if way in ("grpc", "nginx-grpc") else "REST"


def ledger_pair(stack, fake, script, folder):
    """The gRPC and the REST fake ledger of `script` for the length of `stack`, each recording
    into a file of `folder`: ({transport: Ledger}, {transport: its record})."""
    ledgers, records = {}, {}
    for transport, flags in (("gRPC", []), ("REST", ["--http"])):
        records[transport] = folder / f"{transport}.jsonl"
        records[transport].touch()
        ledgers[transport] = stack.enter_context(
            Ledger(fake, *flags, "--script", script, "--record", str(records[transport])))
    return ledgers, records


def matrix_cells(spread, ways, fault_names, ledgers, fronts, records, env, shared_clean):
    """The cells of one spread: way by fault."""
    slowest = spread.high / 1000
    cells = []
    for way in ways:
        front = FRONT_OF_WAY.get(way)
        ledger, record = ledgers[transport_of(way)], records[transport_of(way)]
        for name in fault_names:
            setting = {"504": "504", "held": "time-out 2 s"}.get(name, "503") if front else ""
            server, run_env = way_server(way, ledgers, fronts.get(setting), env)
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
            ledgers, records = ledger_pair(stack, fake, script, folder)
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


def stall_table(args, build_list, programs, listed, nginx_args, make_cells, title, progress, outcomes):
    """One table of the stalls: the fake ledgers listing `listed` (ids, their answer times) behind
    r42_nginx with `nginx_args`, the cells that make_cells(ways, ledgers, records, nginx, env, stack)
    makes of them run, and the table printed; returns the runs some older build passed that the
    new build failed."""
    fake, nginx_program = programs
    with scratch() as (folder, key, env), contextlib.ExitStack() as stack:
        ledgers, records = ledger_pair(stack, fake, listing_script(folder, listed[0], ACCOUNT_ID, listed[1]), folder)
        nginx = stack.enter_context(Nginx(nginx_program, ledgers["gRPC"].address, ledgers["REST"].address,
                                          nginx_args))
        argv = listing(key)
        expected = expected_outputs(build_list, ledgers["gRPC"].address, argv, folder, env)
        cells = make_cells(args.ways.split(","), ledgers, records, nginx, env, stack)
        if not cells:
            return 0
        run_cells("stalls", cells, build_list, args.runs, argv, folder, expected, outcomes, progress)
        return print_cells(f"{title}; {args.runs} runs per cell and build, with and without the fault", "stalls",
                           cells, build_list, outcomes)


def held_apart_cells(ways, ledgers, records, nginx, env, stack):
    """Behind each front of `ways`: the two lookups held apart, set before the run."""
    cells = []
    for way in [w for w in FRONT_OF_WAY if w in ways]:
        ledger = ledgers[transport_of(way)]
        server, run_env = way_server(way, ledgers, nginx, env)
        name = f"{WAYS[way]}, 2 held {APART_HOLD_S:g} s apart"
        cells.append(Cell(name, server, run_env, lambda ledger=ledger: ledger.hold_at(APART_HOLD_S, APART_HELD),
                          None, APART_HOLD_S, max(ms for _, ms in APART_WAITS_MS) / 1000, name, ledger.reset))
    return cells


def held_after_outage_cells(ways, ledgers, records, nginx, env, stack):
    """Every way of `ways`, each number of lookups held after the outage; the rows of a way share
    their runs without the fault."""
    cells = []
    for way in [w for w in WAYS if w in ways]:
        ledger, record = ledgers[transport_of(way)], records[transport_of(way)]
        server, run_env = way_server(way, ledgers, nginx, env)
        lanes = HTTP1_CONNECTIONS if way in HTTP1_WAYS else WINDOW
        for held in PROBED_HELD:
            fault = (lambda ledger=ledger, record=record, held=held: ledger.outage_at_next(
                PROBED_OUTAGE_S, "UNAVAILABLE", record, OUTAGE_WITHIN_S, held=(PROBED_HOLD_S, held)))
            length = PROBED_OUTAGE_S + PROBED_HOLD_S * math.ceil(held / lanes)
            cells.append(Cell(f"{WAYS[way]}, 503 {PROBED_OUTAGE_S:g} s, next {held} held {PROBED_HOLD_S:g} s",
                              server, run_env, fault, PROBED_AT, length, PROBED_SPREAD[1] / 1000, WAYS[way],
                              ledger.reset))
    return cells


def reset_cells(ways, ledgers, records, nginx, env, stack):
    """Every way of `ways` through a relay of its own, before the ledger or the front."""
    cells = []
    for way in [w for w in WAYS if w in ways]:
        front = FRONT_OF_WAY.get(way)
        relay = stack.enter_context(Relay(nginx.ports[front] if front else ledgers[transport_of(way)].port))
        server, run_env = way_server(way, ledgers, nginx, env, port=relay.port)
        # A reset that met no connection met no lookup either.
        fault = lambda relay=relay: relay.reset_all() or None
        name = f"{WAYS[way]}, every connection reset at {WAITED_AT:g} s"
        cells.append(Cell(name, server, run_env, fault, WAITED_AT, 0.0, WAITED_SPREAD[1] / 1000, name,
                          ledgers[transport_of(way)].reset))
    return cells


def stall_rows(args, build_list, programs, progress, outcomes):
    waits = [ms for count, ms in APART_WAITS_MS for _ in range(count)]
    tables = args.stalls.split(",")
    lost = 0
    if "apart" in tables:
        lost += stall_table(
            args, build_list, programs, (APART_IDS, waits), ["--proxy-read-timeout", str(GATEWAY_TIMEOUT_S)],
            held_apart_cells,
            f"find accounts of {APART_IDS} ids, the first 256 lookups answered after 1.2 s, the next 44 "
            f"after 0.3 s, any later after 1.5 s; the {APART_HELD[0]}st and the {APART_HELD[1]}th to "
            f"arrive held {APART_HOLD_S:g} s behind nginx's {GATEWAY_TIMEOUT_S} s time-out",
            progress, outcomes)
    if "probed" in tables:
        lost += stall_table(
            args, build_list, programs, (PROBED_IDS, spread_delays(PROBED_IDS, spread=PROBED_SPREAD)), [],
            held_after_outage_cells,
            f"find accounts of {PROBED_IDS} ids, lookups after {PROBED_SPREAD[0]}-{PROBED_SPREAD[1]} ms; "
            f"from the next lookup {PROBED_AT:g} s into a run, {PROBED_OUTAGE_S:g} s of 503 (gRPC: "
            f"UNAVAILABLE) by the ledger, then the next lookups to arrive held {PROBED_HOLD_S:g} s (the "
            f"fault's length: the outage and the hold once for every {WINDOW} lookups held, "
            f"{HTTP1_CONNECTIONS} over HTTP/1.1)", progress, outcomes)
    if "reset" in tables:
        lost += stall_table(
            args, build_list, programs, (WAITED_IDS, spread_delays(WAITED_IDS, spread=WAITED_SPREAD)), [],
            reset_cells,
            f"find accounts of {WAITED_IDS} ids, lookups after {WAITED_SPREAD[0] / 1000:g}-"
            f"{WAITED_SPREAD[1] / 1000:g} s, through a relay that resets every connection it carries "
            f"{WAITED_AT:g} s into a run", progress, outcomes)
    return lost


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
    if "stalls" in rows:
        ways, tables = args.ways.split(","), args.stalls.split(",")
        fronts = len([w for w in FRONT_OF_WAY if w in ways])
        total += (("apart" in tables) * 2 * fronts + ("probed" in tables) * (len(PROBED_HELD) + 1) * len(ways) +
                  ("reset" in tables) * 2 * len(ways))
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
    parser.add_argument("--stalls", default=",".join(STALL_TABLES),
                        help=f"the tables of the section stalls (default: all of {', '.join(STALL_TABLES)}); "
                             "--ways picks their ways too")
    parser.add_argument("--shared-clean", action="store_true",
                        help="one run without the fault a round per way and nginx set-up instead of one per cell")
    add_build_options(parser)
    args = parser.parse_args()
    rows = args.rows.split(",")
    for option, given, known in (("--rows", rows, ROWS), ("--spreads", args.spreads.split(","),
                                                           [s.name for s in SPREADS]),
                                 ("--ways", args.ways.split(","), WAYS), ("--faults", args.faults.split(","), FAULTS),
                                 ("--stalls", args.stalls.split(","), STALL_TABLES)):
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
    if "stalls" in rows:
        lost += stall_rows(args, build_list, (fake, nginx_program), progress, outcomes)
    if len(build_list) > 1:
        print(f"runs some older build passed that the newest ({build_list[-1].label}) failed: {lost}")
    print(f"(all of it took {(time.monotonic() - progress.began) / 60:.1f} min)")


if __name__ == "__main__":
    main()
