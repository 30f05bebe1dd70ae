#!/usr/bin/env python3
"""Times two commands in turn (A, B, A, B, ...) and prints the median time of
each and the median of the ratios B / A of the runs taken side by side, so
that a machine whose speed drifts during the benchmark slows both alike.

Usage: alternate.py RUNS WARMUP COMMAND-A COMMAND-B

Each command is a shell-quoted string, run without a shell, its output thrown
away; a command that fails ends the benchmark with its exit code."""
import shlex
import statistics
import subprocess
import sys
import time


def seconds(command):
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"alternate.py: {shlex.join(command)} exited with {result.returncode}")
    return elapsed


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    runs, warmup = int(sys.argv[1]), int(sys.argv[2])
    a, b = shlex.split(sys.argv[3]), shlex.split(sys.argv[4])
    for _ in range(warmup):
        seconds(a)
        seconds(b)
    pairs = [(seconds(a), seconds(b)) for _ in range(runs)]
    print("%.3f %.3f %.3f" % (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
                              statistics.median(p[1] / p[0] for p in pairs)))


main()
