#!/usr/bin/env python3
"""Times two commands in turn (A, B, A, B, ...) and prints the median time of
each and the median of the ratios B / A of the runs taken side by side, so
that a machine whose speed drifts during the benchmark slows both alike, then
the smallest and the largest of those ratios.

Usage: alternate.py [--settle] RUNS WARMUP COMMAND-A COMMAND-B

Each command is a shell-quoted string, run without a shell, its output thrown
away; a command that fails ends the benchmark with its exit code. With
--settle, what earlier runs left unwritten in the page cache is written out
(sync, not timed) before each run, so that a command that syncs its file
system does not pay for the other command's writes."""
import shlex
import statistics
import subprocess
import sys
import time


settle = False


def seconds(command):
    if settle:
        subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"alternate.py: {shlex.join(command)} exited with {result.returncode}")
    return elapsed


def main():
    global settle
    args = sys.argv[1:]
    if args[:1] == ["--settle"]:
        settle = True
        args = args[1:]
    if len(args) != 4:
        sys.exit(__doc__)
    runs, warmup = int(args[0]), int(args[1])
    a, b = shlex.split(args[2]), shlex.split(args[3])
    for _ in range(warmup):
        seconds(a)
        seconds(b)
    pairs = [(seconds(a), seconds(b)) for _ in range(runs)]
    ratios = [p[1] / p[0] for p in pairs]
    print("%.3f %.3f %.3f %.3f %.3f" % (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
                                        statistics.median(ratios), min(ratios), max(ratios)))


main()
