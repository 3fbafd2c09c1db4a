#!/usr/bin/env python3
"""Start-up cost of the static r42 against a dynamically linked build of the same sources.

Runs, paired and in alternating order, whole processes of `r42 -V` and of `r42 get account ID -f
json` against r42_fake_ledger, each from the static build (R42_STATIC=ON, the default) and from a
dynamic one (R42_STATIC=OFF), together with get_account_floor linked the same way as r42, and
prints medians and their ratios, all measured in this one run. Goals:
  - static `r42 -V` at most 0.25 times the dynamic build's;
  - static `r42 get account` at most 0.6 times the dynamic build's and at most 1.15 times the
    static get_account_floor's;
  - peak resident memory of static `r42 get account` at most 15 MiB.

The static build is R42_BUILD_DIR (default: build/ of this checkout); the dynamic one is kept
beside it in <build>-dynamic (or --dynamic-build DIR). Both are brought up to date first, unless
--no-build:
    python3 bench/startup.py [-n RUNS] [--no-build]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from get_account import ACCOUNT_ID
from r42bench import ROOT, account_script, at_least, binaries, build_dir, fake_ledger, measure, print_walls, run, \
    scratch, verdict

TARGETS = ["r42", "get_account_floor"]
VERSION_GOAL = 0.25
GET_GOAL = 0.6
FLOOR_GOAL = 1.15
MEMORY_GOAL_MIB = 15


def build(static, dynamic, jobs):
    env = dict(os.environ, R42_BUILD_DIR=str(static))
    subprocess.run([ROOT / "scripts" / "build", *TARGETS, "r42_fake_ledger"], check=True, env=env)
    if not (dynamic / "build.ninja").is_file():
        subprocess.run(["cmake", "-S", ROOT, "-B", dynamic, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                        "-DR42_STATIC=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", dynamic, "--parallel", str(jobs), *[a for t in TARGETS for a in ("--target", t)]],
                   check=True)


def peak_rss(argv, cwd, env, runs=5):
    """Median peak RSS (KiB) of `runs` runs of argv under GNU time. The figure wait4 gives for a
    child of this script starts at the script's own size (a child keeps the high-water mark of
    the process it was forked from), so the child is started by the small `time` instead."""
    peaks = []
    with tempfile.NamedTemporaryFile() as out:
        for _ in range(runs):
            run(["/usr/bin/time", "-f", "%M", "-o", out.name, *argv], cwd, env)
            peaks.append(int(Path(out.name).read_text().split()[-1]))
    return statistics.median(peaks)


def report(title, walls, peaks):
    print(title)
    print_walls(walls, peaks, indent="  ")


def goal(label, value, limit, unit=""):
    print(f"{label}: {value:.2f}{unit} (goal <= {limit}{unit}: {verdict(value <= limit)})")
    return value <= limit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=at_least(1), default=40, help="rounds of each program (default 40)")
    parser.add_argument("--dynamic-build", help="folder of the dynamic build (default: <build>-dynamic)")
    parser.add_argument("--no-build", action="store_true", help="use the binaries as they are")
    args = parser.parse_args()

    static = build_dir()
    dynamic = Path(args.dynamic_build).resolve() if args.dynamic_build else static.with_name(static.name + "-dynamic")
    if not args.no_build:
        build(static, dynamic, os.environ.get("R42_JOBS", "3"))
    static_r42, static_floor, fake = binaries("r42", "get_account_floor", "r42_fake_ledger", build=static,
                                               hint="run without --no-build")
    dynamic_r42, dynamic_floor = binaries("r42", "get_account_floor", build=dynamic, hint="run without --no-build")
    programs = {
        "static r42": static_r42,
        "dynamic r42": dynamic_r42,
        "static floor": static_floor,
        "dynamic floor": dynamic_floor,
    }
    deps = subprocess.run(["ldd", static_r42], capture_output=True, text=True).stdout
    print("ldd static r42:\n" + deps.rstrip())

    with scratch() as (folder, key, env):
        version = {name: [programs[name], "-V"] for name in ("static r42", "dynamic r42")}
        for argv in version.values():
            run(argv, folder, env)  # untimed: brings the files into the page cache
        v_walls, _ = measure(version, args.runs, folder, env)
        v_peaks = {name: peak_rss(argv, folder, env) for name, argv in version.items()}

        with fake_ledger(fake, "--script", account_script(folder, ACCOUNT_ID)) as address:
            get = {}
            for name, binary in programs.items():
                if name.endswith("r42"):
                    get[name] = [binary, "-s", address, "--no-tls", "-k", key, "get", "account", ACCOUNT_ID, "-f", "json"]
                else:
                    get[name] = [binary, address, key, ACCOUNT_ID]
            for name, argv in get.items():
                out = run(argv, folder, env).out
                if ACCOUNT_ID not in out:
                    sys.exit(f"{name} printed no account {ACCOUNT_ID}: {out!r}")
            g_walls, _ = measure(get, args.runs, folder, env)
            g_peaks = {name: peak_rss(argv, folder, env) for name, argv in get.items()}

    print(f"{args.runs} paired rounds each, order alternating")
    report("r42 -V", v_walls, v_peaks)
    report("get account against r42_fake_ledger", g_walls, g_peaks)

    def med(walls, name):
        return statistics.median(walls[name])

    ok = goal("static/dynamic r42 -V median wall", med(v_walls, "static r42") / med(v_walls, "dynamic r42"),
              VERSION_GOAL)
    ok &= goal("static/dynamic r42 get account median wall", med(g_walls, "static r42") / med(g_walls, "dynamic r42"),
               GET_GOAL)
    ok &= goal("static r42/static floor get account median wall",
               med(g_walls, "static r42") / med(g_walls, "static floor"), FLOOR_GOAL)
    ok &= goal("static r42 get account median peak RSS", g_peaks["static r42"] / 1024,
               MEMORY_GOAL_MIB, " MiB")
    print(f"dynamic r42/dynamic floor get account median wall: "
          f"{med(g_walls, 'dynamic r42') / med(g_walls, 'dynamic floor'):.2f}")
    print("all goals met" if ok else "some goals missed")


if __name__ == "__main__":
    main()
