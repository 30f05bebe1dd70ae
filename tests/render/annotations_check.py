#!/usr/bin/env python3
"""Renders an annotated game with the real POV-Ray and reads the annotations
back from the pictures, in 16:9 and 9:16, in the square view (Test_View=2:
each square in a flat colour that codes its file and rank, the annotations in
their own flat colours):

  arrows    the square under an arrow's body shows the arrow's colour, a
            square beside it its own
  circles   a ring round the circled square, whose middle stays uncovered
  badge     the move mark's badge beside the piece that moved
  bar       the white part of the evaluation bar at two evaluations and at
            a mate
  clocks    both clocks beside the board, the side to move's lit
  subtitle  the comment under the caption, on as many lines as allowed
  inside    from every camera, the bar and the clocks touch neither the edge
            of the picture nor the board
  hold      with HoldAnnotated the animation clock holds annotated plies
            longer

  annotations_check.py --kelvast K --scenes DIR --work DIR annotated.pgn

Exits with 77 (skipped) when POV-Ray is not installed.
"""

import argparse
import math
import sys
from pathlib import Path

import render_check
from render_check import CheckFailed, Kit, parse_log, read_ppm

SIZES = [(320, 180), (180, 320)]


def seen(colour):
    """The bytes a flat annotation colour (given as seen) has in a linear
    picture: annotations.inc paints colour^2.2."""
    return tuple(round(255 * c ** 2.2) for c in colour)


ARROW_RED = seen((0.80, 0.10, 0.10))
RING_RED = ARROW_RED
BADGE_RED = seen((0.85, 0.08, 0.08))
BAR_WHITE = seen((0.95, 0.95, 0.95))
BAR_BLACK = seen((0.15, 0.15, 0.15))
CLOCK_LIT = seen((0.96, 0.80, 0.30))
CLOCK_UNLIT = seen((0.22, 0.22, 0.24))
SUBTITLE = seen((0.86, 0.86, 0.80))
CAPTION = (255, 255, 255)  # in the square view


def close(pixel, colour, tolerance=3):
    return all(abs(p - c) <= tolerance for p, c in zip(pixel, colour))


class Picture:
    def __init__(self, path):
        self.width, self.height, self.data = read_ppm(path)

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def pixels(self, colour, tolerance=3):
        return [(x, y) for y in range(self.height) for x in range(self.width)
                if close(self.at(x, y), colour, tolerance)]

    def square_pixels(self, file, rank):
        return self.pixels(((file + 0.5) * 32, (rank + 0.5) * 32, 0), 4)

    def board_pixels(self):
        return [(x, y) for y in range(self.height) for x in range(self.width)
                if self.at(x, y)[2] < 8 and self.at(x, y)[0] > 8 and self.at(x, y)[1] > 8]


def centre(points):
    return (sum(p[0] for p in points) / len(points), sum(p[1] for p in points) / len(points))


def square(name):
    return "abcdefgh".index(name[0]), int(name[1]) - 1


class Renders:
    """Stills of the fixture in the square view, rendered side by side."""

    def __init__(self, kit, pgn):
        self.kit = kit
        self.header = kit.convert(pgn)
        self.jobs, self.names = [], []

    def add(self, name, size, *options):
        picture = self.kit.work / f"{name}-{size[0]}x{size[1]}.ppm"
        self.names.append((name, size))
        self.jobs.append((self.header, picture, ["Declare=Test_View=2", "-A", "File_Gamma=1.0", "+FP", *options],
                          size))

    def run(self):
        results = {}
        for (name, size), job, (status, output) in zip(self.names, self.jobs, self.kit.render_all(self.jobs)):
            if status != 0 or render_check.unexpected_messages(output):
                raise CheckFailed(f"{name} at {size}: POV-Ray exited with {status}:\n{parse_log(output)}")
            results[(name, size)] = Picture(job[1])
        return results


def check_stills(kit, pgn):
    renders = Renders(kit, pgn)
    for size in SIZES:
        renders.add("arrows", size, "Declare=Ply=3")
        renders.add("plain3", size, "Declare=Ply=3", "Declare=Arrows=0")
        renders.add("circles", size, "Declare=Ply=2")
        renders.add("plain2", size, "Declare=Ply=2", "Declare=Circles=0")
        renders.add("badge", size, "Declare=Ply=6")
        renders.add("plain6", size, "Declare=Ply=6", "Declare=Badge=0")
        renders.add("mate", size, "Declare=Ply=6")
        renders.add("bar4", size, "Declare=Ply=4")
        for camera in (1, 2, 3):
            renders.add(f"camera{camera}", size, "Declare=Ply=3", f"Declare=Camera={camera}")
    # Lines of the subtitle: large enough to tell them apart.
    tall = (360, 640)
    for lines in (1, 3):
        renders.add(f"lines{lines}", tall, "Declare=Ply=3", f"Declare=Subtitle_Lines={lines}")
    pictures = renders.run()
    failures = []

    def expect(condition, label, message):
        if condition:
            print(f"ok: {label}")
        else:
            failures.append(f"{label}: {message}")

    # The long comment of 2. Bc4 takes three lines in a tall picture, and is
    # cut to one with Subtitle_Lines=1.
    for lines in (1, 3):
        rows = sorted({y for _, y in pictures[(f"lines{lines}", tall)].pixels(SUBTITLE)})
        runs = sum(1 for i, y in enumerate(rows) if i == 0 or y > rows[i - 1] + 1)
        expect(runs == lines, f"Subtitle_Lines={lines}: the subtitle on {lines} line(s)", f"{runs} runs of rows {rows}")

    for size in SIZES:
        at = f"{size[0]}x{size[1]}"
        # 2. Bc4 with a red arrow c4-f7 over the empty d5 and e6.
        plain, arrows = pictures[("plain3", size)], pictures[("arrows", size)]
        for name in ("d5", "e6"):
            x, y = (round(v) for v in centre(plain.square_pixels(*square(name))))
            expect(close(arrows.at(x, y), ARROW_RED), f"{at}: {name} under the arrow c4-f7 is red",
                   f"{arrows.at(x, y)} at {x},{y}, expected {ARROW_RED}")
        x, y = (round(v) for v in centre(plain.square_pixels(*square("a6"))))
        expect(close(arrows.at(x, y), plain.at(x, y), 4), f"{at}: a6, off the arrows, shows its own colour",
               f"{arrows.at(x, y)}, expected {plain.at(x, y)}")

        # 1... e5 with d4 circled in red: a ring round its middle.
        plain, circles = pictures[("plain2", size)], pictures[("circles", size)]
        d4 = plain.square_pixels(*square("d4"))
        cx, cy = centre(d4)
        ring = [p for p in circles.pixels(RING_RED) if math.dist(p, (cx, cy)) < 2 * math.sqrt(len(d4))]
        middle = circles.at(round(cx), round(cy))
        expect(len(ring) > len(d4) / 8 and close(middle, plain.at(round(cx), round(cy)), 4),
               f"{at}: a ring round d4", f"{len(ring)} ring pixels near d4 ({len(d4)} pixels), middle {middle}")

        # 3... Nf6??: a red badge beside the knight on f6.
        badge = pictures[("badge", size)].pixels(BADGE_RED)
        f6 = pictures[("plain6", size)].square_pixels(*square("f6"))
        side = math.sqrt(len(f6)) if f6 else 0
        expect(badge and f6 and math.dist(centre(badge), centre(f6)) < 2.5 * side,
               f"{at}: the ?? badge beside f6",
               f"badge {len(badge)} pixels at {centre(badge) if badge else None}, f6 at "
               f"{centre(f6) if f6 else None} ({side:.1f} pixels a square)")

        # The bar's white part: 2.5 after ply 3, -1.5 after ply 4, White
        # mates after ply 6.
        for name, fill in (("plain3", 1 / (1 + math.exp(-0.4 * 2.5))), ("bar4", 1 / (1 + math.exp(0.4 * 1.5))),
                           ("mate", 1.0)):
            picture = pictures[(name, size)]
            white, black = picture.pixels(BAR_WHITE), picture.pixels(BAR_BLACK)
            vertical = size[0] > size[1]
            length = lambda points: (max(p[1 if vertical else 0] for p in points) -
                                     min(p[1 if vertical else 0] for p in points) + 1) if points else 0
            share = length(white) / max(1, length(white) + length(black))
            expect(abs(share - fill) < 0.04, f"{at}: the bar after {name} is {fill:.2f} White's",
                   f"{share:.3f} ({length(white)} white, {length(black)} black pixels long)")

        # Clocks after 2. Bc4: Black to move, Black's lit; White's nearer
        # White's side (below in 16:9, on the left in 9:16).
        picture = pictures[("plain3", size)]
        lit, unlit = picture.pixels(CLOCK_LIT), picture.pixels(CLOCK_UNLIT)
        if lit and unlit:
            (lx, ly), (ux, uy) = centre(lit), centre(unlit)
            right = ly < uy if size[0] > size[1] else lx > ux
            expect(right, f"{at}: both clocks, Black's lit", f"lit at {lx:.0f},{ly:.0f}, unlit at {ux:.0f},{uy:.0f}")
        else:
            failures.append(f"{at}: clocks not found ({len(lit)} lit, {len(unlit)} unlit pixels)")

        # The comment of 2. Bc4 under the caption.
        for name in ("plain3", "camera1", "camera2", "camera3"):
            picture = pictures[(name, size)]
            subtitle, caption = picture.pixels(SUBTITLE), picture.pixels(CAPTION, 0)
            expect(subtitle and caption and min(p[1] for p in subtitle) > max(p[1] for p in caption) and
                   all(0 < p[0] < size[0] - 1 and p[1] < size[1] - 1 for p in subtitle),
                   f"{at}, {name}: the subtitle under the caption, inside the picture",
                   f"subtitle rows {sorted({p[1] for p in subtitle})[:3]}..., caption down to row "
                   f"{max((p[1] for p in caption), default=None)}")

        # Inside the picture and off the board, from every camera.
        for name in ("arrows", "badge", "mate", "camera1", "camera2", "camera3"):
            picture = pictures[(name, size)]
            drawn = [p for colour in (BAR_WHITE, BAR_BLACK, CLOCK_LIT, CLOCK_UNLIT) for p in picture.pixels(colour)]
            on_edge = [p for p in drawn if p[0] in (0, size[0] - 1) or p[1] in (0, size[1] - 1)]
            board = picture.board_pixels()
            xs, ys = [p[0] for p in board], [p[1] for p in board]
            on_board = [p for p in drawn if min(xs) < p[0] < max(xs) and min(ys) < p[1] < max(ys)]
            expect(not on_edge and not on_board, f"{at}, {name}: the bar and clocks inside, beside the board",
                   f"{len(on_edge)} pixels on the edge, {len(on_board)} over the board")
    if failures:
        raise CheckFailed("\n".join(failures))


def check_hold(kit, pgn):
    """With HoldAnnotated=1, ply 0 (a comment) holds one clock unit, plies 1,
    2 and 3 (annotated) two each, ply 4 (a clock and an evaluation only) one:
    the move of ply 5 begins at clock 8. Frame n of 20 frames over a clock of
    10 is clock n / 2."""
    header = kit.convert(pgn)
    cases = [(1, "0.0"), (3, "0.5"), (5, "1.0"), (9, "2.0"), (15, "3.5"), (17, "4.5")]
    jobs = []
    for frame, _ in cases:
        picture = kit.work / f"hold{frame}.png"
        jobs.append((header, picture, ["Declare=HoldAnnotated=1", "Declare=Quality=0", "-A", "+KFI0", "+KFF20",
                                       "+KI0", "+KF10", f"+SF{frame}", f"+EF{frame}"], (16, 12)))
    failures = []
    for (frame, ply), (status, output) in zip(cases, kit.render_all(jobs)):
        message = f"Showing ply {ply} of 7"
        if status != 0 or message not in output:
            failures.append(f"clock {frame / 2}: no \"{message}\" (status {status}):\n{parse_log(output)}")
        else:
            print(f"ok: clock {frame / 2} shows ply {ply}")
    if failures:
        raise CheckFailed("\n".join(failures))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kelvast", required=True)
    parser.add_argument("--scenes", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("fixtures", nargs=1)
    args = parser.parse_args()
    if render_check.povray_missing():
        return render_check.SKIPPED
    kit = Kit(args)
    pgn = Path(args.fixtures[0]).resolve()
    try:
        check_stills(kit, pgn)
        check_hold(kit, pgn)
    except CheckFailed as failure:
        print(f"FAILED:\n{failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
