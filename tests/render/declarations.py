#!/usr/bin/env python3
"""Appends the caption declarations of `kelvast -e` (S_FirstMove, S_Moves,
S_From, S_To, the tags and every pawn's promotion) to a converted file that
lacks them, for the scene to be tried on before the converter writes them.

The moves are the file's own SAN tokens of the main line, so the fixture must
be written in standard SAN with check marks; the squares come from the
splines. A file that already declares S_Moves is left as it is.

  declarations.py game.pgn game.pgn.inc
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
from kelvast_frames import SLOTS, at  # noqa: E402

TAGS = ["White", "Black", "Event", "Site", "Date", "Round", "Result"]


def splines(text):
    """{identifier: [(time, x, y, z)]} of the spline declarations."""
    paths = {}
    for name, body in re.findall(r"#declare (S_\w+)=spline \{\s*linear_spline(.*?)\}", text, re.S):
        paths[name] = [tuple(float(v) for v in p)
                       for p in re.findall(r"(-?[\d.]+), <(-?\d+), (-?\d+), (-?\d+)>", body)]
    return paths


def main_line(pgn_text):
    """The SAN tokens of the main line."""
    movetext = "\n".join(line for line in pgn_text.splitlines() if not line.startswith("["))
    movetext = re.sub(r"\{[^}]*\}|;[^\n]*", " ", movetext)
    while re.search(r"\([^()]*\)", movetext):
        movetext = re.sub(r"\([^()]*\)", " ", movetext)
    tokens = []
    for token in re.sub(r"\d+\.+", " ", movetext).split():
        if token in ("1-0", "0-1", "1/2-1/2", "*") or token.startswith("$"):
            continue
        tokens.append(token.rstrip("!?"))
    return tokens


def quoted(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def declarations(pgn_text, inc_text):
    paths = splines(inc_text)
    plies = int(re.search(r"#declare S_Plies=(\d+);", inc_text).group(1))
    moves = main_line(pgn_text)[:plies]
    squares = []
    for ply in range(1, plies + 1):
        movers = [name for name, points in paths.items()
                  if at(points, ply - 1) != at(points, ply) and at(points, ply)[1] == 0]
        if len(movers) > 1:  # castling: the king's squares
            movers = [name for name in movers if name.startswith("S_K_")]
        before, after = at(paths[movers[0]], ply - 1), at(paths[movers[0]], ply)
        squares.append((before, after))
    tags = dict(re.findall(r'^\[(\w+) "((?:[^"\\]|\\.)*)"\]', pgn_text, re.M))
    vector = lambda p: f"<{int(p[0])}, 0, {int(p[2])}>"
    lines = ["", "#declare S_FirstMove=1;", "#declare S_FirstSide=0;",
             f"#declare S_Moves=array[{plies + 1}] {{\"\"" + "".join(f", {quoted(m)}" for m in moves) + "}",
             f"#declare S_From=array[{plies + 1}] {{<0, 0, 0>" + "".join(f", {vector(a)}" for a, _ in squares) + "}",
             f"#declare S_To=array[{plies + 1}] {{<0, 0, 0>" + "".join(f", {vector(b)}" for _, b in squares) + "}"]
    lines += [f"#declare S_{tag}={quoted(tags.get(tag, ''))};" for tag in TAGS]
    for side in ("White", "Black"):
        for slot in SLOTS[8:]:
            name = f"S_{slot}_{side}_Promoted"
            if f"#declare {name}=" not in inc_text:
                lines += [f"#declare {name}=0;", f'#declare {name}To="";']
    return "\n".join(lines)


def complete(pgn, inc):
    """Appends the declarations to `inc` unless it has them already."""
    text = Path(inc).read_text()
    if "#declare S_Moves=" not in text:
        Path(inc).write_text(text + declarations(Path(pgn).read_text(), text))


if __name__ == "__main__":
    complete(sys.argv[1], sys.argv[2])
