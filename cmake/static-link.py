#!/usr/bin/env python3
"""Linker launcher of the R42_STATIC programs.

CMake runs it as `static-link.py <compiler> <arguments…>`. It swaps each shared library of the
static set on the link line for the archive beside it, drops spdlog's and fmt's (used
header-only) and toml++'s (compiled in), puts the archives in one group together with the ones
they need in turn (a shared library names its own dependencies, an archive does not), links, and
fails when the program still needs a shared library other than glibc's.
"""

import glob
import os
import re
import subprocess
import sys

STATIC = re.compile(r"^lib(grpc\+\+|grpc|gpr|upb|address_sorting|protobuf|absl_\w+|ssl|crypto|cares|re2|z|yaml-cpp)\.so(\.[0-9.]+)?$")
# spdlog and fmt are used header-only, toml++'s implementation is compiled in.
COMPILED_IN = re.compile(r"^lib(spdlog|fmt|tomlplusplus)\.so(\.[0-9.]+)?$")
# What gRPC's, protobuf's and OpenSSL's archives need beyond what the link line names.
EXTRA = ["grpc", "gpr", "upb", "address_sorting", "cares", "re2", "ssl", "crypto", "z"]
GLIBC = re.compile(r"^(libc|libm|libdl|libpthread|librt|ld-linux[-\w]*)\.so(\.[0-9]+)*$")


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit("static-link.py: no link command")
    out = None
    archives = []
    line = []
    libdir = None
    pending = []  # archives named by -l, found in the folder of the others
    for i, arg in enumerate(args):
        if i > 0 and args[i - 1] == "-o":
            out = arg
        name = os.path.basename(arg)
        if os.path.isabs(arg) and COMPILED_IN.match(name):
            continue
        if arg.startswith("-l") and STATIC.match(f"lib{arg[2:]}.so"):
            name = f"lib{arg[2:]}.a"
            if name not in pending:
                pending.append(name)
            continue
        m = STATIC.match(name) if os.path.isabs(arg) else None
        if m:
            archive = os.path.join(os.path.dirname(arg), f"lib{m.group(1)}.a")
            if not os.path.isfile(archive):
                sys.exit(f"static-link.py: no static archive {archive} for {arg}")
            libdir = os.path.dirname(arg)
            if archive not in archives:
                archives.append(archive)
            continue
        line.append(arg)
    if libdir is None:
        sys.exit("static-link.py: no library of the static set on the link line")
    for name in pending + [f"lib{n}.a" for n in EXTRA]:
        archive = os.path.join(libdir, name)
        if not os.path.isfile(archive):
            sys.exit(f"static-link.py: no static archive {archive}")
        if archive not in archives:
            archives.append(archive)
    # gRPC's archives use more of abseil than they name: offer all of it, the linker takes only
    # the members it needs.
    for archive in sorted(glob.glob(os.path.join(libdir, "libabsl_*.a"))):
        if archive not in archives:
            archives.append(archive)
    command = line + ["-Wl,--start-group"] + archives + ["-Wl,--end-group"]
    rc = subprocess.call(command)
    if rc != 0:
        sys.exit(rc)
    if out is None:
        return
    dynamic = subprocess.run(["readelf", "-d", out], check=True, capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    foreign = [n for n in needed if not GLIBC.match(n)]
    if foreign:
        os.unlink(out)
        sys.exit(f"static-link.py: {out} still needs {', '.join(foreign)}")
    if "(DEBUG)" not in dynamic or "PIE" not in dynamic:
        os.unlink(out)
        sys.exit(f"static-link.py: {out} is not a position-independent executable")


if __name__ == "__main__":
    main()
