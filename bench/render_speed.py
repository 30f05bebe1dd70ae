#!/usr/bin/env python3
"""Compares the render command of this tree with that of another revision
(default: main) on one game: renders the same sample of plies with each, in
turn, and extrapolates to the whole game from the time per rendered picture
and the number of pictures each renders for the whole game at its default
options. A whole game at 1920x1080 takes an hour or more, hence the sample.

  bench/render_speed.py GAME.pgn [--reference main] [--plies 1-1,36-36,80-80]
                        [--size 1920x1080] [--threads 4] [--runs 2]

The sample is a list of ply ranges (default: the first ply, the ply at 45 %
of the game, and the last). A version whose render command shows a title
card and the result (--intro, --outro) shows them in the sample too: the
card before a range that starts at ply 1, the result after one that ends at
the last ply. Its pictures are counted by its own frame timeline (held
frames are one picture); a version without one (a shell render command)
renders every frame, fpp a ply and the first position.

To keep other work on the machine from moving the figures, pin it to a few
processors: taskset -c 11-14 bench/render_speed.py ...

Needs POV-Ray, and kelvast built in build/ (or $KELVAST). See bench/README.md.
"""

import argparse
import importlib.machinery
import importlib.util
import io
import os
import re
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
FPP = 25


def load_render(tree):
    """The render command of a tree as a module, for its frame timeline; None
    for one that is not Python."""
    script = tree / "scripts" / "render"
    if "python" not in script.read_text(errors="replace").split("\n", 1)[0]:
        return None
    # Each tree's own frames module, not the one a tree loaded before.
    sys.modules.pop("kelvast_frames", None)
    loader = importlib.machinery.SourceFileLoader(f"render_{abs(hash(str(tree)))}", str(script))
    found = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def timed(command, env):
    """The wall seconds of a whole run of command."""
    started = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{result.stderr.decode(errors='replace')[-2000:]}")
    return time.monotonic() - started


class Version:
    """One render command: the runs of the sample, and its frames and
    pictures for the sample and for the whole game."""

    def __init__(self, label, tree, game, text, plies, ranges, common):
        self.label, self.times = label, []
        render = load_render(tree)
        self.commands, self.sample_pictures = [], 0
        if render is None:
            self.frames = self.pictures = plies * FPP + 1
        else:
            defaults = render.parse_arguments([game])
            captures = render.capture_plies(text, float(defaults.hold))
            moves = render.moves_of(text)
            whole, _ = render.timeline(defaults, 1, plies, captures, moves)
            self.frames, self.pictures = len(whole), len(set(whole))
        for first, last in ranges:
            ends = []
            if render is None:
                count = (last - first + 1) * FPP + 1
                self.sample_pictures += count
            else:
                ends = ["--intro", "0"] * (first != 1) + ["--outro", "0"] * (last != plies)
                options = render.parse_arguments([game, *ends])
                part, _ = render.timeline(options, first, last, captures, moves)
                count = len(part)
                self.sample_pictures += len(set(part))
            self.commands.append([str(tree / "scripts" / "render"), *common, "--plies", f"{first}-{last}", *ends,
                                  "--frames", f"1-{count}"])

    def run(self, out, env):
        subprocess.run(["rm", "-rf", str(out)])
        self.times.append(sum(timed([*command, "--out", str(out / str(n))], env)
                              for n, command in enumerate(self.commands)))

    def row(self):
        median = statistics.median(self.times)
        per = median / self.sample_pictures
        return (f"{self.label:12} {self.frames:7} {self.pictures:9} {self.sample_pictures:8} {median:9.1f} "
                f"{per:10.2f} {per * self.pictures / 60:9.1f} m"), per * self.pictures


def ply_ranges(text, plies):
    ranges = []
    for part in text.split(","):
        match = re.fullmatch(r"(\d+)-(\d+)", part)
        if not match or not 1 <= int(match.group(1)) <= int(match.group(2)) <= plies:
            sys.exit(f"--plies: '{part}' is not a range A-B of plies 1 to {plies}")
        ranges.append((int(match.group(1)), int(match.group(2))))
    return ranges


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("game")
    parser.add_argument("--reference", default="main")
    parser.add_argument("--plies", help="ply ranges such as 1-1,36-36,80-80")
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--threads", default="4")
    parser.add_argument("--runs", type=int, default=2)
    args = parser.parse_args()
    kelvast = os.environ.get("KELVAST", str(SOURCE / "build" / "kelvast"))
    env = dict(os.environ, KELVAST=kelvast)

    with tempfile.TemporaryDirectory(prefix="kelvast-render-speed-") as work:
        work = Path(work)
        archive = subprocess.run(["git", "-C", str(SOURCE), "archive", args.reference, "scripts", "scenes"],
                                 capture_output=True, check=True).stdout
        tarfile.open(fileobj=io.BytesIO(archive)).extractall(work / "reference")
        inc = work / "game.inc"
        subprocess.run([kelvast, args.game, str(inc), "-e"], capture_output=True, check=True)
        text = inc.read_text(errors="replace")
        plies = int(re.search(r"S_Plies=(\d+);", text).group(1))
        middle = max(1, plies * 45 // 100)
        ranges = ply_ranges(args.plies or f"1-1,{middle}-{middle},{plies}-{plies}", plies)
        common = [args.game, "--size", args.size, "--threads", args.threads]
        versions = [Version("reference", work / "reference", args.game, text, plies, ranges, common),
                    Version("this tree", SOURCE, args.game, text, plies, ranges, common)]
        for _ in range(args.runs):
            for n, version in enumerate(versions):
                version.run(work / f"out{n}", env)

        print(f"game: {args.game}, {plies} plies; sample: plies {','.join(f'{a}-{b}' for a, b in ranges)} at "
              f"{args.size} on {args.threads} threads, {args.runs} runs each in turn (medians)")
        print(f"{'':12} {'frames':>7} {'pictures':>9} {'sampled':>8} {'sample s':>9} {'s/picture':>10} "
              f"{'whole game':>11}")
        (old_row, old_whole), (new_row, new_whole) = (version.row() for version in versions)
        print(old_row)
        print(new_row)
        runs = lambda version: ", ".join(f"{t:.1f}" for t in version.times)
        print(f"this tree / reference for the whole game: {new_whole / old_whole:.2f} "
              f"(sample runs: reference {runs(versions[0])} s, this tree {runs(versions[1])} s)")


if __name__ == "__main__":
    main()
