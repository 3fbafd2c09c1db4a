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
import statistics

from r42bench import at_least, binaries, fake_ledger, field, run, scratch, varint, verdict

ACCOUNT_ID = bytes.fromhex("01800002000000000500000000000003")
BATCH = 100
LONG, SHORT = 2000, 20
MEMORY_GOAL = 1.2
THROUGHPUT_GOAL = 50e6
# What r42 prints on standard error when the ledger ends the stream.
STREAM_END = b"Stream terminated\n"


def transfer(tx_id):
    step = field(1, ACCOUNT_ID) + field(2, ACCOUNT_ID) + field(4, 1000 + tx_id)
    data = field(10, field(1, step))
    request = field(1, 0x1234_5678_9abc) + field(2, 1_700_000_000_000_000 + tx_id) + field(5, b"\x0a\x0b") \
        + field(6, data)
    response = field(1, tx_id) + varint(4 << 3 | 1) + (1_700_000_000_000_000 + tx_id).to_bytes(8, "little")
    return field(1, request) + field(2, response)


def batch(first):
    return b"".join(field(1, transfer(first + i)) for i in range(BATCH))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--runs", type=at_least(1), default=5, help="runs of each stream (default 5)")
    runs = parser.parse_args().runs

    r42, fake = binaries("r42", "r42_fake_ledger")

    results = {}
    with scratch() as (folder, key, env):
        for count in (SHORT, LONG):
            files = []
            for i in range(count):
                name = f"batch{i % 10}.bin"
                if i < 10:
                    (folder / name).write_bytes(batch(i * BATCH + 1))
                files.append({"file": name})
            script = folder / f"script{count}.json"
            script.write_text(json.dumps({"ObserveTransfers": {"stream": files}}))
            with fake_ledger(fake, "--script", script) as address:
                argv = [r42, "-s", address, "--no-tls", "-k", key, "observe", "transfers", "-f", "json"]
                size = run(argv, folder, env, output="count", stderr=STREAM_END).out
                timed = [run(argv, folder, env, output="discard", stderr=STREAM_END) for _ in range(runs)]
                results[count] = (size, statistics.median(r.wall for r in timed),
                                  statistics.median(r.cpu for r in timed), statistics.median(r.peak for r in timed))

    print(f"{runs} runs each of `r42 observe transfers -f json > /dev/null`, batches of {BATCH}")
    print(f"{'batches':>8}{'output':>12}{'median wall':>14}{'throughput':>14}{'r42 CPU':>12}"
          f"{'median peak RSS':>18}")
    for count, (size, wall, cpu, peak) in results.items():
        print(f"{count:>8}{size / 1e6:>9.1f} MB{wall * 1000:>11.0f} ms{size / wall / 1e6:>9.1f} MB/s"
              f"{cpu * 1000:>9.0f} ms{peak / 1024:>14.2f} MiB")
    memory_ratio = results[LONG][3] / results[SHORT][3]
    throughput = results[LONG][0] / results[LONG][1]
    print(f"peak memory {LONG}/{SHORT} batches: {memory_ratio:.2f} "
          f"(goal <= {MEMORY_GOAL}: {verdict(memory_ratio <= MEMORY_GOAL)})")
    print(f"throughput: {throughput / 1e6:.1f} MB/s "
          f"(goal >= {THROUGHPUT_GOAL / 1e6:.0f}: {verdict(throughput >= THROUGHPUT_GOAL)})")


if __name__ == "__main__":
    main()
