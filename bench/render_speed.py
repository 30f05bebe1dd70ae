#!/usr/bin/env python3
"""Compares the render command of this tree with that of another revision
(default: main) on one game: renders the same sample of plies with each, in
turn, and extrapolates to the whole game from the time per rendered picture
and the number of pictures each renders for the whole game at the default
options (this tree's title, result and held frames included). A whole game
at 1920x1080 takes an hour or more, hence the sample.

  bench/render_speed.py GAME.pgn [--reference main] [--plies 36-37]
                        [--size 1920x1080] [--threads 4] [--runs 2]

Needs POV-Ray, and kelvast built in build/ (or $KELVAST). See bench/README.md.
"""

import argparse
import importlib.machinery
import importlib.util
import os
import re
import statistics
import subprocess
import sys
import io
import tarfile
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def load_render():
    """This tree's render command as a module, for its frame timeline."""
    loader = importlib.machinery.SourceFileLoader("render", str(SOURCE / "scripts" / "render"))
    found = importlib.util.spec_from_loader("render", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def timed(command, env):
    """The wall seconds of a whole run of command."""
    started = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{result.stderr.decode(errors='replace')[-2000:]}")
    return round(time.monotonic() - started, 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("game")
    parser.add_argument("--reference", default="main")
    parser.add_argument("--plies", default="36-37")
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--threads", default="4")
    parser.add_argument("--runs", type=int, default=2)
    args = parser.parse_args()
    kelvast = os.environ.get("KELVAST", str(SOURCE / "build" / "kelvast"))
    env = dict(os.environ, KELVAST=kelvast)
    render = load_render()

    with tempfile.TemporaryDirectory(prefix="kelvast-render-speed-") as work:
        work = Path(work)
        archive = subprocess.run(["git", "-C", str(SOURCE), "archive", args.reference, "scripts", "scenes"],
                                 capture_output=True, check=True).stdout
        tarfile.open(fileobj=io.BytesIO(archive)).extractall(work / "reference")
        first, last = map(int, args.plies.split("-"))
        sample = (last - first + 1) * 25 + 1
        common = [args.game, "--size", args.size, "--threads", args.threads, "--plies", args.plies,
                  "--frames", f"1-{sample}"]
        old = [str(work / "reference" / "scripts" / "render"), *common, "--out", str(work / "old")]
        new = [str(SOURCE / "scripts" / "render"), *common, "--intro", "0", "--outro", "0", "--out",
               str(work / "new")]

        # The pictures each renders: the reference every frame; this tree one
        # picture for frames that show the same.
        inc = work / "game.inc"
        subprocess.run([kelvast, args.game, str(inc), "-e"], capture_output=True, check=True)
        text = inc.read_text(errors="replace")
        plies = int(re.search(r"S_Plies=(\d+);", text).group(1))
        defaults = render.parse_arguments([args.game])
        captures = render.capture_plies(text, float(defaults.hold))
        moves = render.moves_of(text)
        whole, _ = render.timeline(defaults, 1, plies, captures, moves)
        defaults.intro = defaults.outro = 0
        part, _ = render.timeline(defaults, first, last, captures, moves)
        pictures_whole, pictures_part = len(set(whole)), len(set(part))

        times = {"reference": [], "this tree": []}
        for _ in range(args.runs):
            for label, command, out in (("reference", old, "old"), ("this tree", new, "new")):
                subprocess.run(["rm", "-rf", str(work / out)])
                times[label].append(timed(command, env))
        old_median = statistics.median(times["reference"])
        new_median = statistics.median(times["this tree"])
        old_whole = old_median / sample * (plies * 25 + 1)
        new_whole = new_median / pictures_part * pictures_whole
        print(f"game: {args.game}, {plies} plies; sample: plies {args.plies}, {sample} frames, at {args.size} "
              f"on {args.threads} threads, {args.runs} runs each in turn (medians)")
        print(f"{'':12} {'frames':>7} {'pictures':>9} {'sample s':>9} {'s/picture':>10} {'whole game':>11}")
        print(f"{'reference':12} {plies * 25 + 1:7} {plies * 25 + 1:9} {old_median:9.1f} {old_median / sample:10.2f} "
              f"{old_whole / 60:9.1f} m")
        print(f"{'this tree':12} {len(whole):7} {pictures_whole:9} {new_median:9.1f} "
              f"{new_median / pictures_part:10.2f} {new_whole / 60:9.1f} m")
        print(f"this tree / reference for the whole game: {new_whole / old_whole:.2f} "
              f"(sample runs: reference {times['reference']}, this tree {times['this tree']})")


if __name__ == "__main__":
    main()
