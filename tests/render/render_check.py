#!/usr/bin/env python3
"""Renders converted games with the real POV-Ray and checks the result.

Modes:
  clean    every fixture renders at its first, a middle and its last ply (and
           converted without -e, at its end), during a move and from every
           camera with no parse error and no warning but POV-Ray 3.7's notice
           about the experimental splines
  pieces   the top-down test view shows each piece where the game says
  framing  stills of the start position in 16:9, 9:16 and 1:1 show all 64
           squares and every piece, with the caption clear of the board
           (below it in 16:9); at 9:16 the board fills 90 % of the width
  marks    the marked squares of the top-down test view: the last move's
           squares (both of a castling) and the king in check, at whole plies
           and during moves
  castling a castling rook passes over its king at every frame, also in
           Chess960 where the king keeps its square
  looks    --transparent keeps the alpha channel in pictures and in a WebM
           video; --sound gives the video a sound track of its length;
           themes, piece sets and the flat look are options
  boards   boards.pov draws two games converted with the prefixes G1_ and
           G2_ side by side, each where its game says, and four cleanly;
           it names a prefix that no file declares
  no-game  without a converted game the scene stops with its own #error
  script   scripts/render makes a still, a video with the expected number of
           frames that a second run does not render again, and frames of a
           part of the animation; it fails with a clear message where POV-Ray
           is missing
  children scripts/render with a stand-in POV-Ray: it ends 0 with every
           frame when POV-Ray's frames come fast, each picture rendered by
           one of its POV-Rays of one thread, and it waits on slow ones
           without using the processor; draft frames have the size asked
           for, held frames are rendered once; --games renders each game of
           a list and goes on past one that fails

Exits with 77 (skipped) when POV-Ray is not installed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import declarations

SKIPPED = 77

INITIAL = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"

# The test view: 9 pixels per square, so that each square has a centre pixel.
SQUARE_PIXELS = 9
VIEW_PIXELS = 8 * SQUARE_PIXELS

# Piece letters by the kind number the test view codes in its green channel.
KIND_LETTERS = {1: "p", 2: "n", 3: "b", 4: "r", 5: "q", 6: "k"}

# (fixture, converted with -e, how the ply is chosen, expected board, what the
# case shows). The ply is either {"Ply": n} (declared on the command line),
# {} (the scene's default: the last position), or ("clock", frame, final
# frame, final clock) for a frame of an animation set up as in chess.ini.
PIECE_CASES = [
    ("castling_promotion.pgn", True, {"Ply": 0}, INITIAL, "the initial position"),
    ("castling_promotion.pgn", True, {"Ply": 8}, "r2qkbnr/1Ppppppp/2n5/8/8/8/1PPPPPPP/RNBQKBNR",
     "captures on b5, a6 and b7; the pawn on b7 one ply before it promotes"),
    ("castling_promotion.pgn", True, {"Ply": 9}, "Q2qkbnr/2pppppp/2n5/8/8/8/1PPPPPPP/RNBQKBNR",
     "5. bxa8=Q: the rook taken, the pawn shown as a queen from this ply on"),
    ("castling_promotion.pgn", True, {"Ply": 10}, "q3kbnr/2pppppp/2n5/8/8/8/1PPPPPPP/RNBQKBNR",
     "5... Qxa8: the promoted queen taken"),
    ("castling_promotion.pgn", True, ("clock", 190, 370, 37), "q4rk1/2ppbppp/2n1pn2/6B1/3P4/2NQ4/1PP1PPPP/2KR1BNR",
     "frame 190 of the animation is ply 19: after 9... O-O and 10. O-O-O"),
    ("castling_promotion.pgn", True, {"Ply": 23}, "q4rk1/3pbppp/2P1pn2/6B1/1n6/2NQ4/1PP1PPPP/2KR1BNR",
     "12. dxc6 en passant: the pawn on c5 taken"),
    ("castling_promotion.pgn", True, {}, "q4Qk1/5ppp/4p3/6B1/8/2N5/1PP2PPP/1K1n1BNR",
     "the last position: 18... d1=N and 19. exf8=Q+"),
    ("castling_promotion.pgn", True, ("clock", 500, 500, 50), "q4Qk1/5ppp/4p3/6B1/8/2N5/1PP2PPP/1K1n1BNR",
     "a frame past the end of the game holds the last position"),
    ("castling_promotion.pgn", True, {"Ply": 2.25}, "rnbqkbnr/p1pppppp/8/1p6/8/8/1PPPPPPP/RNBQKBNR",
     "2. axb5 under way: the pawn has left a4, the taken pawn waits on b5 for it"),
    ("castling_promotion.pgn", False, {}, "q4Pk1/5ppp/4p3/6B1/8/2N5/1PP2PPP/1K1p1BNR",
     "converted without -e: the last position, promoted pawns still pawns"),
    ("immortal.pgn", True, {}, "r1bk3r/p2pBpNp/n4n2/1p1NP2P/6P1/3P4/P1P1K3/q5b1",
     "the last position of the example game"),
    ("set_up.pgn", True, {"Ply": 0}, "4k3/8/8/8/8/8/1p6/QQ2K3",
     "a set-up start: absent pieces out of sight, the queen on a1 (in a pawn's slot) drawn as a queen"),
    ("set_up.pgn", True, {}, "8/2k5/8/8/8/8/1Q6/1Q2K3",
     "the last position of the set-up game: 31. Qaxb2, the queen from the pawn slot moved"),
    ("set-up position", True, {}, "rnbqkbnr/pppppppp/8/8/8/8/QPPPPPPP/RNB1KBNR",
     "a set-up position: an absent piece is not shown, a pawn promoted at ply 0 is its piece"),
]


class CheckFailed(Exception):
    pass


def povray_missing():
    if shutil.which("povray"):
        return False
    print("SKIPPED: POV-Ray is not installed (no povray on PATH); install the Debian package povray "
          "(apt-get install povray) to run the render tests")
    return True


class Kit:
    """The programs and folders a check works with."""

    def __init__(self, args):
        self.kelvast = args.kelvast
        self.scenes = Path(args.scenes)
        self.repo = self.scenes.parent
        self.work = Path(args.work)
        self.fixtures = [Path(f).resolve() for f in args.fixtures]
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)

    def fixture(self, name):
        for path in self.fixtures:
            if path.name == name:
                return path
        raise CheckFailed(f"no fixture named {name}")

    def convert(self, pgn, extended=True):
        out = self.work / (pgn.stem + (".e.inc" if extended else ".inc"))
        command = [self.kelvast, str(pgn), str(out)] + (["-e"] if extended else [])
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise CheckFailed(f"{' '.join(command)} exited with {result.returncode}:{result.stdout}")
        if extended:
            declarations.complete(pgn, out)
        return out

    def set_up_position(self):
        """A converted start position as a set-up game would be: White's queen
        absent (held at y = 8 throughout) and the a2 pawn a queen from the
        start (promoted at ply 0)."""
        text = self.convert(self.fixture("no_moves.pgn")).read_text()
        queen = re.search(r"#declare S_Q_White=spline \{.*?\}", text, re.S).group()
        text = text.replace(queen, queen.replace("<3, 0, 0>", "<3, 8, 0>"))
        text = text.replace('S_QRP_White_PromotedTo=""', 'S_QRP_White_PromotedTo="Queen"')
        out = self.work / "set_up.inc"
        out.write_text(text)
        return out

    def render_all(self, jobs):
        """Renders (header, picture, options, size) jobs side by side; POV-Ray
        spends much of a small render waiting. Returns their results."""
        with ThreadPoolExecutor(max_workers=4) as pool:
            return list(pool.map(lambda job: self.render(job[0], job[1], *job[2], size=job[3]), jobs))

    def render(self, header, picture, *options, size=(64, 48)):
        """Runs POV-Ray through chess.ini; returns (exit status, its messages)."""
        command = ["povray", str(self.scenes / "chess.ini"), f"+L{self.scenes}", "-D", "-GS",
                   f"+W{size[0]}", f"+H{size[1]}", f"+O{picture}", *options]
        if header is not None:
            command.insert(2, f"+HI{header}")
        result = subprocess.run(command, capture_output=True, text=True, cwd=self.work)
        return result.returncode, result.stdout + result.stderr


def parse_log(output):
    """POV-Ray's output from the start of parsing on, without its banner."""
    start = output.find("==== [Parsing")
    return output[start:] if start >= 0 else output


def plies_of(converted):
    match = re.search(r"^#declare S_Plies=(\d+);$", converted.read_text(), re.MULTILINE)
    if not match:
        raise CheckFailed(f"{converted} declares no S_Plies")
    return int(match.group(1))


def unexpected_messages(output):
    """The warnings and errors in POV-Ray's output, except the notice that
    splines are experimental. A message starts at a line that names a warning
    or an error and goes on over the lines indented by a space."""
    messages, current = [], None
    for line in output.splitlines():
        # The front end's note that the user has no povray.conf of their own,
        # and its list of output streams.
        if line.startswith("povray: cannot open the user configuration file") or "Stream to console" in line:
            current = None
        elif current is not None and line.startswith(" "):
            current.append(line)
        elif re.search(r"warning|error", line, re.IGNORECASE):
            current = [line]
            messages.append(current)
        else:
            current = None
    experimental = ("Parse Warning: This rendering uses the following experimental feature(s): spline. "
                    "The design and implementation")
    texts = [" ".join(" ".join(m).split()) for m in messages]
    return [t for t in texts if not t.startswith(experimental)]


def check_clean(kit):
    labels, jobs = [], []
    for pgn in kit.fixtures:
        extended = kit.convert(pgn)
        last = plies_of(extended)
        renders = [(extended, f"ply {ply}", [f"Declare=Ply={ply}"]) for ply in sorted({0, last // 2, last})]
        if last > 0:
            renders.append((extended, f"ply {last - 0.5}, a move under way", [f"Declare=Ply={last - 0.5}"]))
        renders += [(extended, f"camera {camera}, ply {last // 2 + 0.3}",
                     [f"Declare=Camera={camera}", f"Declare=Ply={last // 2 + 0.3}"]) for camera in (1, 2, 3)]
        renders.append((kit.convert(pgn, extended=False), "without -e, last position", []))
        if pgn.name == "castling_promotion.pgn":
            # Every look, at a capture with a promotion under way.
            renders += [(extended, f"{look}, ply 8.5", [f"Declare={look}", "Declare=Ply=8.5"]) for look in
                        ["Theme=1", "Theme=2", "Pieces=1", "Look=1", "Look=1 Declare=Theme=2", "Transparent=1",
                         "Layout=1", "Card=1", "Card=2"]]
        for number, (header, label, options) in enumerate(renders):
            labels.append((f"{pgn.name}, {label}", kit.work / f"{pgn.stem}-{number}.png"))
            jobs.append((header, labels[-1][1], [o for option in options for o in option.split()], (64, 48)))
    failures = []
    for (label, picture), (status, output) in zip(labels, kit.render_all(jobs)):
        problems = unexpected_messages(output)
        if status != 0:
            problems.append(f"POV-Ray exited with {status}")
        elif not picture.is_file():
            problems.append("no picture written")
        if problems:
            failures.append(f"{label}:\n  " + "\n  ".join(problems))
        else:
            print(f"ok: {label}")
    if failures:
        raise CheckFailed("\n".join(failures))


def read_ppm(path):
    """(width, height, rgb bytes) of a binary PPM with 8-bit channels."""
    data = path.read_bytes()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise CheckFailed(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + 3 * width * height]


def square_contents(red, green, blue, file, rank):
    """The FEN letter of the piece the test view shows, "" for an empty square
    of the right shade, or a description of what is wrong. A square's blue
    channel codes its mark (see mark_of)."""
    if red < 32 and blue < 160:
        dark = (file + rank) % 2 == 0
        expected = 64 if dark else 128
        return "" if abs(green - expected) <= 8 else f"<board {red},{green},{blue}>"
    kind = round(green * 8 / 255)
    if blue < 224 or kind not in KIND_LETTERS or abs(green - kind * 255 / 8) > 8:
        return f"<{red},{green},{blue}>"
    if red > 224:
        return KIND_LETTERS[kind].upper()
    if abs(red - 128) <= 8:
        return KIND_LETTERS[kind]
    return f"<{red},{green},{blue}>"


def mark_of(red, green, blue):
    """The mark a square's pixel shows: "check" (blue 0.5), "move" (0.25) or
    "" (0); None where the pixel is not the board's."""
    if red >= 32 or blue >= 160:
        return None
    return {0: "", 1: "move", 2: "check"}.get(round(blue / 64))


def marks_of(path):
    """{"move": squares, "check": squares} as the test view in `path` marks
    them, read at each square's corner, which no standing piece covers."""
    width, _, pixels = read_ppm(path)
    marks = {"move": [], "check": []}
    for rank in range(8):
        for file in range(8):
            x, y = file * SQUARE_PIXELS, (7 - rank) * SQUARE_PIXELS
            i = 3 * (y * width + x)
            mark = mark_of(*pixels[i:i + 3])
            if mark is None:
                marks.setdefault("unreadable", []).append("abcdefgh"[file] + str(rank + 1))
            elif mark:
                marks[mark].append("abcdefgh"[file] + str(rank + 1))
    return {key: " ".join(sorted(squares)) for key, squares in marks.items()}


def board_of(path, size=(VIEW_PIXELS, VIEW_PIXELS), left=0, top=0):
    """The board the test view in `path` shows, as FEN piece placement; the
    board's a8 corner at pixel (left, top) of a picture of `size`."""
    width, height, pixels = read_ppm(path)
    if (width, height) != size:
        raise CheckFailed(f"{path}: {width}x{height}, expected {size[0]}x{size[1]}")
    ranks = []
    for rank in range(7, -1, -1):
        row, empty = "", 0
        for file in range(8):
            x = left + file * SQUARE_PIXELS + SQUARE_PIXELS // 2
            y = top + (7 - rank) * SQUARE_PIXELS + SQUARE_PIXELS // 2
            i = 3 * (y * width + x)
            square = square_contents(*pixels[i:i + 3], file, rank)
            if square == "":
                empty += 1
                continue
            row += (str(empty) if empty else "") + square
            empty = 0
        ranks.append(row + (str(empty) if empty else ""))
    return "/".join(ranks)


def diagram(placement):
    rows = []
    for rank in placement.split("/"):
        rows.append(" ".join(re.sub(r"\d", lambda m: "." * int(m.group()), rank)))
    return rows


def check_pieces(kit):
    headers, jobs = [], []
    for number, (name, extended, ply, expected, shows) in enumerate(PIECE_CASES):
        headers.append(kit.set_up_position() if name == "set-up position" else kit.convert(kit.fixture(name), extended))
        picture_dir = kit.work / f"case{number}"
        picture_dir.mkdir()
        options = ["Declare=Test_View=1", "-A", "File_Gamma=1.0", "+FP"]
        if isinstance(ply, tuple):
            _, frame, final_frame, final_clock = ply
            options += ["+KFI0", f"+KFF{final_frame}", "+KI0", f"+KF{final_clock}", f"+SF{frame}", f"+EF{frame}"]
        else:
            options += [f"Declare={key}={value}" for key, value in ply.items()]
        jobs.append((headers[-1], picture_dir / "view.ppm", options, (VIEW_PIXELS, VIEW_PIXELS)))
    failures = []
    for number, (case, header, (status, output)) in enumerate(zip(PIECE_CASES, headers, kit.render_all(jobs))):
        name, extended, ply, expected, shows = case
        pictures = sorted((kit.work / f"case{number}").glob("*.ppm"))
        label = f"{name}{'' if extended else ' (no -e)'}, {shows}"
        if status != 0 or len(pictures) != 1:
            failures.append(f"{label}: POV-Ray exited with {status}, pictures {pictures}:\n{parse_log(output)}")
            continue
        if isinstance(ply, tuple):
            # The clock runs from 0 to the final clock over the frames; the
            # scene holds it at the last ply of the game.
            _, frame, final_frame, final_clock = ply
            shown = min(frame * final_clock / final_frame, plies_of(header))
            message = f"Showing ply {shown:.1f} of {plies_of(header)}"
            if message not in output:
                failures.append(f"{label}: no \"{message}\" in\n{parse_log(output)}")
                continue
        seen = board_of(pictures[0])
        if seen != expected:
            lines = [f"{label}:", f"  expected {expected}", f"  seen     {seen}"]
            lines += [f"    {e}    {s}" for e, s in zip(diagram(expected), diagram(seen))]
            failures.append("\n".join(lines))
        else:
            print(f"ok: {label}")
    if failures:
        raise CheckFailed("\n".join(failures))


# (fixture, ply shown, squares of the last move, square of the king in
# check, what the case shows)
MARK_CASES = [
    ("checks.pgn", 4, "d8 h4", "f2", "2... Qh4+: the king is marked on f2, where it stands, not on e3, where it goes next"),
    ("checks.pgn", 4.5, "e3 f2", "", "3. Ke3 under way: its squares marked, no check"),
    ("checks.pgn", 5.9, "f4 h4", "e3", "3... Qf4+ made, the ply not over: the king marked on e3"),
    ("checks.pgn", 6, "f4 h4", "e3", "3... Qf4+ at its whole ply: the king marked on e3, not on f2"),
    ("checks.pgn", 6.8, "e3 f2", "", "4. Kf2 made: no check"),
    ("checks.pgn", 8, "f4 h4", "f2", "the last position: 4... Qh4+ with the king on f2"),
    ("castling_promotion.pgn", 18, "e8 g8", "", "9... O-O: the king's two squares"),
    ("castling_promotion.pgn", 24, "b4 d3", "c1", "12... Nxd3+ with 10. O-O-O's king on c1"),
    ("chess960_castling.pgn", 1, "f1 g1 h1", "", "Chess960 1. O-O with the king staying on g1: the king's and the rook's squares"),
    ("chess960_castling.pgn", 2, "b8 c8 d8", "", "Chess960 1... O-O-O with the king staying on c8"),
]


def check_marks(kit):
    headers, jobs = {}, []
    for number, (name, ply, _, _, _) in enumerate(MARK_CASES):
        if name not in headers:
            headers[name] = kit.convert(kit.fixture(name))
        options = ["Declare=Test_View=1", "-A", "File_Gamma=1.0", "+FP", f"Declare=Ply={ply}"]
        jobs.append((headers[name], kit.work / f"marks{number}.ppm", options, (VIEW_PIXELS, VIEW_PIXELS)))
    failures = []
    for (name, ply, move, check, shows), job, (status, output) in zip(MARK_CASES, jobs, kit.render_all(jobs)):
        label = f"{name} at ply {ply}, {shows}"
        if status != 0:
            failures.append(f"{label}: POV-Ray exited with {status}:\n{parse_log(output)}")
            continue
        seen = marks_of(job[1])
        if seen != {"move": move, "check": check}:
            failures.append(f"{label}:\n  expected move {move!r}, check {check!r}\n  seen     {seen}")
        else:
            print(f"ok: {label}")
    if failures:
        raise CheckFailed("\n".join(failures))


# The king's height, and how near (in squares, between the axes) a rook
# comes to its king before it must be above it: the rook's foot and the
# king's body overlap from there on.
KING_HEIGHT = 1.44
NEAR = 0.6

# (fixture, ply of the castling, side, what the case shows)
CASTLING_CASES = [
    ("castling_promotion.pgn", 18, 1, "9... O-O: rook h8 to f8 over the king going e8 to g8"),
    ("castling_promotion.pgn", 19, 0, "10. O-O-O: rook a1 to d1 over the king going e1 to c1"),
    ("chess960_castling.pgn", 1, 0, "Chess960 1. O-O: rook h1 to f1 over the king that stays on g1"),
    ("chess960_castling.pgn", 2, 1, "Chess960 1... O-O-O: rook b8 to d8 over the king that stays on c8"),
]
FRAMES_PER_CASTLING = 40


def traced_places(output):
    """[{piece: (x, y, z)}] per frame of a traced animation."""
    frames = []
    for line in output.splitlines():
        if line.startswith("Showing ply"):
            frames.append({})
        match = re.match(r"Piece (\d+) kind (\d+) at <([-\d.]+), ([-\d.]+), ([-\d.]+)>", line)
        if match and frames:
            frames[-1][int(match.group(1))] = (int(match.group(2)), *map(float, match.group(3, 4, 5)))
    return frames


def check_castling(kit):
    jobs = []
    for number, (name, ply, _, _) in enumerate(CASTLING_CASES):
        # One ply in FRAMES_PER_CASTLING steps, traced, on a picture of one pixel.
        options = ["Declare=Trace=1", "-A", "+KFI0", f"+KFF{FRAMES_PER_CASTLING}", f"+KI{ply - 1}", f"+KF{ply}"]
        jobs.append((kit.convert(kit.fixture(name)), kit.work / f"castling{number}.png", options, (1, 1)))
    failures = []
    for (name, ply, side, shows), (status, output) in zip(CASTLING_CASES, kit.render_all(jobs)):
        label = f"{name}, {shows}"
        frames = traced_places(output)
        if status != 0 or len(frames) != FRAMES_PER_CASTLING + 1:
            failures.append(f"{label}: POV-Ray exited with {status}, {len(frames)} frames traced:\n{parse_log(output)}")
            continue
        king = 16 * side + 4
        problems, rook_moved = [], False
        for frame, places in enumerate(frames):
            _, kx, _, kz = places[king]
            for piece in range(16 * side, 16 * side + 16):
                kind, x, y, z = places[piece]
                if kind != 4 or piece == king:
                    continue
                first = frames[0][piece][1:]
                if (x, y, z) != first:
                    rook_moved = True
                near = ((x - kx) ** 2 + (z - kz) ** 2) ** 0.5
                if near < NEAR and y < KING_HEIGHT:
                    problems.append(f"frame {frame}: rook {piece} at <{x}, {y}, {z}>, {near:.2f} from the king's axis")
        if not rook_moved:
            problems.append("no rook moved")
        if problems:
            failures.append(f"{label}:\n  " + "\n  ".join(problems[:5]))
        else:
            print(f"ok: {label}")
    if failures:
        raise CheckFailed("\n".join(failures))


def check_framing(kit):
    """In the square view each square's red and green channels code its file
    and rank as (n + 0.5) / 8 with blue 0, the frame is (0, 0, 0.5), pieces
    have blue 1 and the caption is white."""
    header = kit.convert(kit.fixture("no_moves.pgn"))
    cases, jobs = [], []
    for width, height in [(160, 90), (90, 160), (100, 100)]:
        for camera in range(4):
            picture = kit.work / f"frame-{camera}-{width}x{height}.ppm"
            cases.append((f"camera {camera} at {width}x{height}", picture))
            options = ["Declare=Test_View=2", f"Declare=Camera={camera}", "Declare=Ply=0", "-A", "File_Gamma=1.0",
                       "+FP"]
            jobs.append((header, picture, options, (width, height)))
    failures = []
    for (label, picture), (status, output) in zip(cases, kit.render_all(jobs)):
        if status != 0:
            failures.append(f"{label}: POV-Ray exited with {status}:\n{parse_log(output)}")
            continue
        width, height, pixels = read_ppm(picture)
        squares, on_edge, board_bottom, board_top, caption_rows = set(), [], -1, height, set()
        board_left, board_right = width, -1
        for y in range(height):
            for x in range(width):
                red, green, blue = pixels[3 * (y * width + x):3 * (y * width + x) + 3]
                caption = red > 240 and green > 240 and blue > 240
                square = blue < 16 and red > 8 and green > 8
                board = square or (blue > 100 and not caption) or (red < 16 and green < 16 and 112 < blue < 144)
                if square:
                    file, rank = int(red * 8 / 256), int(green * 8 / 256)
                    if abs(red - (file + 0.5) * 32) < 8 and abs(green - (rank + 0.5) * 32) < 8:
                        squares.add((file, rank))
                if board:
                    board_bottom, board_top = max(board_bottom, y), min(board_top, y)
                    if x in (0, width - 1) or y in (0, height - 1):
                        on_edge.append((x, y))
                if square or (red < 16 and green < 16 and 112 < blue < 144):
                    board_left, board_right = min(board_left, x), max(board_right, x)
                if caption:
                    caption_rows.add(y)
        problems = []
        if len(squares) != 64:
            missing = sorted("abcdefgh"[f] + str(r + 1) for f in range(8) for r in range(8) if (f, r) not in squares)
            problems.append(f"squares not seen: {' '.join(missing)}")
        if on_edge:
            problems.append(f"the board or a piece touches the edge of the picture at {on_edge[:5]}")
        across = [y for y in caption_rows if board_top <= y <= board_bottom]
        if not caption_rows:
            problems.append("no caption")
        elif across:
            problems.append(f"the caption (rows {min(across)} to {max(across)}) overlaps the board (rows {board_top} "
                            f"to {board_bottom})")
        elif height == 90 and min(caption_rows) <= board_bottom:
            problems.append("in landscape the caption is not below the board")
        # A tall picture is for the board across its width.
        share = (board_right - board_left + 1) / width
        if height > width and camera != 3 and share < 0.9:
            problems.append(f"the board fills {share:.0%} of the width, not 90 %")
        if problems:
            failures.append(f"{label}: " + "; ".join(problems))
        else:
            print(f"ok: {label}: all 64 squares, every piece and the caption in the picture"
                  + (f", the board across {share:.0%} of its width" if height > width else ""))
    if failures:
        raise CheckFailed("\n".join(failures))


def prefixed(kit, name, prefix):
    """A fixture converted with -e and --prefix, its names beginning with prefix."""
    pgn = kit.fixture(name)
    out = kit.work / f"{prefix}{pgn.stem}.e.inc"
    command = [kit.kelvast, str(pgn), str(out), "-e", f"--prefix={prefix}"]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise CheckFailed(f"{' '.join(command)} exited with {result.returncode}:{result.stdout}")
    if re.search(r"\bS_", out.read_text()):
        raise CheckFailed(f"{out.name} still declares names beginning with S_")
    return out


def check_boards(kit):
    games = [prefixed(kit, name, f"G{n}_") for n, name in
             enumerate(["castling_promotion.pgn", "checks.pgn", "immortal.pgn", "chess960_castling.pgn"], 1)]
    header = kit.work / "games.inc"
    header.write_text("".join(f'#include "{g}"\n' for g in games))
    two = kit.work / "two.inc"
    two.write_text("".join(f'#include "{g}"\n' for g in games[:1]))
    scene = ["+Iboards.pov"]
    # The two boards of the test view: 12 squares apart, 9 pixels a square.
    size = ((12 + 8) * SQUARE_PIXELS, VIEW_PIXELS)
    seventh = prefixed(kit, "checks.pgn", "G7_")
    own = kit.work / "own.pov"
    own.write_text('#version 3.7;\nglobal_settings { assumed_gamma 1 }\n#declare Test_View = 1;\n'
                   '#include "chess_board.inc"\n#include "chess_cameras.inc"\n'
                   'object { Chess_Game_Board("G7_", 4, 0.4, 0) }\nChess_Top_Camera()\n')
    status7, output7 = kit.render(seventh, kit.work / "own.ppm", f"+I{own}", "-A", "File_Gamma=1.0", "+FP",
                                  size=(VIEW_PIXELS, VIEW_PIXELS))
    after_ply_4 = "rnb1kbnr/pppp1ppp/8/4p3/7q/5P2/PPPPPKPP/RNBQ1BNR"
    seen7 = board_of(kit.work / "own.ppm") if status7 == 0 else None
    jobs = [(header, kit.work / "boards.ppm", scene + ["Declare=Test_View=1", "Declare=Ply=8", "-A", "File_Gamma=1.0",
                                                       "+FP"], size),
            (header, kit.work / "four.png", scene + ["Declare=Boards=4", "Declare=Ply=20.5"], (96, 54)),
            (two, kit.work / "one.png", scene, (96, 54))]
    (status, output), (status4, output4), (status1, output1) = kit.render_all(jobs)
    failures = []
    expected = [("r2qkbnr/1Ppppppp/2n5/8/8/8/1PPPPPPP/RNBQKBNR", "G1_, the first game at ply 8"),
                ("rnb1kbnr/pppp1ppp/8/4p3/7q/5P2/PPPPPKPP/RNBQ1BNR", "G2_, the second game at its end, ply 8")]
    if status != 0:
        failures.append(f"two boards: POV-Ray exited with {status}:\n{parse_log(output)}")
    else:
        for n, (placement, label) in enumerate(expected):
            seen = board_of(kit.work / "boards.ppm", size, left=12 * SQUARE_PIXELS * n)
            if seen != placement:
                failures.append(f"{label}: expected {placement}, seen {seen}")
            else:
                print(f"ok: two boards, {label}")
    if seen7 != after_ply_4:
        failures.append(f"a scene of its own with G7_: status {status7}, seen {seen7}:\n{parse_log(output7)}")
    else:
        print("ok: a scene of its own draws a game with the prefix G7_, read through the file it writes")
    problems = unexpected_messages(output4)
    if status4 != 0 or problems:
        failures.append(f"four boards: POV-Ray exited with {status4}: {problems}\n{parse_log(output4)}")
    else:
        print("ok: four boards render without a warning")
    check_prefixes(kit)
    message = "No game with the prefix G2_: convert one with kelvast --prefix=G2_ and include it before this scene."
    if status1 == 0 or message not in " ".join(output1.split()):
        failures.append(f"two boards, one game: expected the scene's #error, got {status1}:\n{parse_log(output1)}")
    else:
        print("ok: a prefix that no file declares is named")
    if failures:
        raise CheckFailed("\n".join(failures))


def check_prefixes(kit):
    """The shipped readers of the prefixes G1_ to G4_ read what the reader of
    S_ reads, under their prefix."""
    game = (kit.scenes / "chess_game.inc").read_text()
    reader = re.search(r"^#macro Chess_Use_S_Game\(\)\n.*?^#end\n", game, re.S | re.M).group()
    shipped = (kit.scenes / "chess_prefixes.inc").read_text()
    failures = []
    for n in range(1, 5):
        check = (f"    #ifndef (G{n}_QR_White)\n        #error \"No game with the prefix G{n}_: convert one with "
                 f"kelvast --prefix=G{n}_ and include it before this scene.\"\n    #end\n")
        expected = reader.replace("S_", f"G{n}_").replace("()\n", "()\n" + check, 1)
        if expected not in shipped:
            failures.append(f"chess_prefixes.inc: Chess_Use_G{n}_Game does not match Chess_Use_S_Game")
    if failures:
        raise CheckFailed("\n".join(failures))
    print("ok: the readers of G1_ to G4_ match the reader of S_")


def check_no_game(kit):
    empty = kit.work / "empty.inc"
    empty.write_text("")
    failures = []
    # (include header, what the case is)
    for header, case in [(None, "no converted file given"), (empty, "an empty converted file")]:
        status, output = kit.render(header, kit.work / "none.png")
        message = ("No converted game given: convert one with 'kelvast game.pgn -e' and pass it with "
                   "+HIgame.pgn.inc (or Include_Header=).")
        if status == 0 or message not in " ".join(output.split()):
            failures.append(f"{case}: expected the scene's #error, got status {status}:\n{parse_log(output)}")
        else:
            print(f"ok: {case}")
    if failures:
        raise CheckFailed("\n".join(failures))


def frame_count(video):
    result = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", str(video)], capture_output=True, text=True)
    return int(result.stdout.strip() or -1)


def check_script(kit):
    script = kit.repo / "scripts" / "render"
    pgn = kit.fixture("castling_promotion.pgn")
    env = dict(os.environ, KELVAST=kit.kelvast)
    failures = []

    def run(*arguments, path=None):
        return subprocess.run([str(script), str(pgn), *arguments], capture_output=True, text=True,
                              env=env if path is None else dict(env, PATH=path))

    out = kit.work / "out"
    result = run("-m2", "--out", str(out), "--size", "32x24")
    if (result.returncode != 0 or result.stdout != f"Still:  {out}/castling_promotion.png\n"
            or "Rendering ply 2 of" not in result.stderr):
        failures.append(f"render -m2: status {result.returncode}:\n{result.stdout}{result.stderr}")
    else:
        print("ok: a still of the last position")

    # Two plies at two frames a ply: the first position and two frames each.
    frames_dir = out / "castling_promotion-frames"
    video = out / "game.mp4"
    video_options = ["-m2", "--out", str(out), "--size", "32x24", "--fpp", "2", "--threads", "2", "--quality", "draft",
                     "--intro", "0", "--outro", "0", "--video", str(video)]
    if shutil.which("ffmpeg") and shutil.which("ffprobe"):
        result = run(*video_options)
        frames = sorted(p.name for p in frames_dir.glob("*.png"))
        if result.returncode != 0 or frames != [f"frame{n}.png" for n in range(1, 6)] or frame_count(video) != 5:
            failures.append(f"render --video: status {result.returncode}, frames {frames}, "
                            f"{frame_count(video)} in the video:\n{result.stdout}{result.stderr}")
        elif "render: 5 of 5 frames done" not in result.stderr:
            failures.append(f"render --video shows no progress:\n{result.stderr}")
        else:
            print("ok: --video makes a video of 5 frames")
            stamps = {p: p.stat().st_mtime_ns for p in frames_dir.glob("*.png")}
            # A frame cut short by an interruption is rendered again.
            (frames_dir / "frame3.png").write_bytes((frames_dir / "frame3.png").read_bytes()[:100])
            result = run(*video_options)
            again = [p.name for p, stamp in stamps.items() if p.stat().st_mtime_ns != stamp]
            if result.returncode != 0 or again != ["frame3.png"] or "1 to render, 4 already there" not in result.stderr:
                failures.append(f"render --video again: status {result.returncode}, rendered again {again}:\n"
                                f"{result.stdout}{result.stderr}")
            else:
                print("ok: a second run renders only the frame that was cut short")
    else:
        print("skipped: --video (ffmpeg is not installed)")

    # Other settings would mix frames that do not belong together.
    result = run(*video_options[:-2], "--frames", "1-5", "--hold", "0.2")
    if result.returncode == 0 or "frames rendered with other settings" not in result.stderr:
        failures.append(f"render with another --hold into the same frames: status {result.returncode}:\n"
                        f"{result.stdout}{result.stderr}")
    else:
        print("ok: frames of other settings are refused")

    part = kit.work / "part"
    result = run("-m2", "--out", str(part), "--size", "32x24", "--fpp", "2", "--intro", "0", "--outro", "0",
                 "--frames", "2-3")
    frames = sorted(p.name for p in (part / "castling_promotion-frames").glob("*.png"))
    if result.returncode != 0 or frames != ["frame2.png", "frame3.png"]:
        failures.append(f"render --frames 2-3: status {result.returncode}, frames {frames}:\n"
                        f"{result.stdout}{result.stderr}")
    else:
        print("ok: --frames 2-3 renders those two frames")

    check_script_frames(kit, run, failures)
    check_holds(kit, run, failures)
    check_hold_annotated(kit, env, failures)

    # A PATH with everything the script needs but POV-Ray.
    bin_dir = kit.work / "bin"
    bin_dir.mkdir()
    (bin_dir / "python3").symlink_to(sys.executable)
    for tool in ["kelvast"]:
        (bin_dir / tool).symlink_to(Path(kit.kelvast).resolve())
    result = run("--out", str(kit.work / "none"), path=str(bin_dir))
    if result.returncode == 0 or "POV-Ray is not installed" not in result.stderr:
        failures.append(f"render without POV-Ray: status {result.returncode}:\n{result.stdout}{result.stderr}")
    else:
        print("ok: without POV-Ray the script fails and says so")
    if failures:
        raise CheckFailed("\n".join(failures))


# A stand-in for POV-Ray: reads the options the render script gives, says
# "Rendering frame K of N" for each frame on standard error as POV-Ray does,
# waits $FAKE_POVRAY_DELAY seconds and writes a small whole PNG file.
FAKE_POVRAY = r"""#!PYTHON
import os, re, struct, sys, time, zlib
args = dict((a[1:3] if a[1:3] in ("SF", "EF") else a[1:4] if a.startswith("+KF") else a[1:2], a)
            for a in sys.argv[1:] if a.startswith("+"))
value = lambda key, n: int(args[key][n:]) if key in args else None
out = args["O"][2:]
delay = float(os.environ.get("FAKE_POVRAY_DELAY", "0"))
if os.environ.get("FAKE_POVRAY_LOG"):
    with open(os.environ["FAKE_POVRAY_LOG"], "a") as log:
        log.write(" ".join(sys.argv[1:]) + "\n")
def png(path):
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data)))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"\0\0\0\0")) + chunk(b"IEND", b""))
final = value("KFF", 4)
if final is None:
    time.sleep(delay)
    png(out)
    sys.exit(0)
first, last = value("SF", 3) or 1, value("EF", 3) or final
base, ext = os.path.splitext(out)
for k, frame in enumerate(range(first, last + 1), 1):
    print(f"Rendering frame {k} of {last - first + 1}", file=sys.stderr, flush=True)
    time.sleep(delay)
    png(f"{base}{frame:0{len(str(final))}d}{ext}")
print("POV-Ray finished", file=sys.stderr)
"""


def cpu_seconds(pid):
    """User and system time of process pid so far."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def png_size(path):
    data = path.read_bytes()[16:24]
    return int.from_bytes(data[:4], "big"), int.from_bytes(data[4:], "big")


def check_children(kit):
    script = kit.repo / "scripts" / "render"
    pgn = kit.fixture("castling_promotion.pgn")
    fake = kit.work / "fake"
    fake.mkdir()
    (fake / "povray").write_text(FAKE_POVRAY.replace("PYTHON", sys.executable))
    (fake / "povray").chmod(0o755)
    env = dict(os.environ, KELVAST=kit.kelvast, PATH=f"{fake}:{os.environ['PATH']}")
    failures = []

    # 37 plies at 25 frames a ply: 926 frames, each in no time, shared out
    # between three POV-Rays.
    out = kit.work / "fast"
    log = kit.work / "fast.log"
    result = subprocess.run([str(script), str(pgn), "--out", str(out), "--frames", "1-926", "--threads", "3"],
                            capture_output=True, text=True, env=dict(env, FAKE_POVRAY_LOG=str(log)))
    frames = list((out / "castling_promotion-frames").glob("frame*.png"))
    if result.returncode != 0 or len(frames) != 926:
        failures.append(f"fast frames: status {result.returncode}, {len(frames)} frames:\n{result.stderr[-2000:]}")
    else:
        print("ok: 926 frames that come at once: exit 0 and every frame there")
    # The pictures of those frames (the first ones of the animation) are
    # each rendered by exactly one of them, each on one thread.
    runs = [line.split() for line in log.read_text().splitlines()] if log.exists() else []
    rendered = sorted(n for run in runs for a in run if a.startswith("+SF")
                      for n in range(int(a[3:]), int(next(b for b in run if b.startswith("+EF"))[3:]) + 1))
    if not rendered or rendered != list(range(1, len(rendered) + 1)) or not all("+WT1" in run for run in runs):
        failures.append(f"fast frames: {len(runs)} POV-Ray runs rendered pictures {rendered[:60]}...")
    else:
        print(f"ok: {len(runs)} POV-Ray runs of one thread render each of the {len(rendered)} pictures once")

    # Ten frames of half a second: the script waits without working.
    out = kit.work / "slow"
    started = time.monotonic()
    child = subprocess.Popen([str(script), str(pgn), "--out", str(out), "--frames", "1-10", "--fpp", "10",
                              "--hold", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=dict(env, FAKE_POVRAY_DELAY="0.5"))
    used = 0
    while child.poll() is None:
        used = cpu_seconds(child.pid) or used
        time.sleep(0.1)
    wall = time.monotonic() - started
    child.communicate()
    # The interpreter's start and kelvast's conversion are a fixed cost; the
    # waiting must add nearly nothing to it.
    if child.returncode != 0 or used > 0.05 * wall + 0.3:
        failures.append(f"slow frames: status {child.returncode}, {used:.2f} s of processor time in {wall:.1f} s")
    else:
        print(f"ok: waiting {wall:.1f} s on POV-Ray costs the script {used:.2f} s of processor time")

    # The options that become the scene's switches and its include header.
    font = kit.work / "font.ttf"
    font.write_bytes(b"a font")
    log = kit.work / "povray.log"
    result = subprocess.run([str(script), str(pgn), "--out", str(kit.work / "layout"), "--layout", "portrait",
                             "--caption-colour", "#ffcc00", "--caption-size", "1.5", "--caption-font", str(font)],
                            capture_output=True, text=True, env=dict(env, FAKE_POVRAY_LOG=str(log)))
    command = log.read_text().split() if log.exists() else []
    wanted = ["+W540", "+H960", "Declare=Layout=1", "Declare=Caption_Red=1.0000", "Declare=Caption_Green=0.8000",
              "Declare=Caption_Blue=0.0000", "Declare=Caption_Size=1.5"]
    if result.returncode != 0 or not all(w in command for w in wanted):
        failures.append(f"--layout portrait: status {result.returncode}, POV-Ray given: {command}\n{result.stderr}")
    else:
        print("ok: --layout portrait renders 540x960 in portrait, with the caption's colour and size")

    if failures:
        raise CheckFailed("\n".join(failures))


def check_holds(kit, run, failures):
    """The title card, the pauses and the result are frames like the others:
    counted, rendered once each, resumed."""
    out = kit.work / "holds"
    # -m4: a4 b5 axb5 a6 at 2 frames a ply and 4 frames a second: 4 frames of
    # title, the first position, 8 frames of moves, 4 more on the capture of
    # ply 3 and 2 of result.
    options = ["-m4", "--out", str(out), "--size", "32x24", "--quality", "draft", "--fpp", "2", "--fps", "4",
               "--intro", "1", "--outro", "0.5", "--pause-captures", "--pause", "1"]
    counted = run(*options, "--count-frames")
    result = run(*options, "--frames", "1-19")
    folder = out / "castling_promotion-frames"
    frames = sorted(folder.glob("frame*.png"))
    if counted.stdout != "19\n" or result.returncode != 0 or len(frames) != 19:
        failures.append(f"holds: counted {counted.stdout!r}, status {result.returncode}, {len(frames)} frames:\n"
                        f"{counted.stderr}{result.stderr}")
        return
    pictures = [f.read_bytes() for f in frames]
    same = lambda a, b: len(set(pictures[a - 1:b])) == 1
    if not (same(1, 4) and same(11, 15) and same(18, 19)) or pictures[3] == pictures[4] or pictures[16] == pictures[17]:
        failures.append("holds: the title (frames 1-4), the pause (11-15) or the result (18-19) is not held, "
                        "or not apart from the frames beside it")
        return
    print("ok: 4 frames of title, a pause of 4 frames after the capture and 2 of result, in a count of 19")
    for n in (2, 13, 19):
        frames[n - 1].unlink()
    result = run(*options, "--frames", "1-19")
    if result.returncode != 0 or "3 to render, 16 already there" not in result.stderr or "as 3 pictures" not in result.stderr:
        failures.append(f"holds again: status {result.returncode}:\n{result.stderr}")
    else:
        print("ok: a frame of the title, of the pause and of the result rendered again, one picture each")


def check_hold_annotated(kit, env, failures):
    """--hold-annotated holds the plies that carry a comment, a move mark, an
    arrow or a circle, and no other."""
    pgn = kit.work / "annotated-holds.pgn"
    # Annotated: ply 0 (a comment before the first move), ply 1 (a comment),
    # ply 3 (a mark), ply 4 (an arrow); ply 2 is not.
    pgn.write_text('{Before the game.} 1. e4 {A good start.} e5 2. Nf3! Nc6 {[%cal Gf3e5]} *\n')
    script = kit.repo / "scripts" / "render"
    count = lambda *a: subprocess.run([str(script), str(pgn), "--out", str(kit.work / "annotated-holds"), "--fpp", "2",
                                       "--fps", "4", "--intro", "0", "--outro", "0", "--count-frames", *a],
                                      capture_output=True, text=True, env=env)
    plain, held = count(), count("--hold-annotated", "1")
    # The first position and 2 frames for each of 4 plies, then 4 frames
    # (1 s at 4 frames a second) for each of the three annotated plies
    # after a move (ply 0 is the first position, held by --intro).
    if plain.stdout != "9\n" or held.stdout != "21\n":
        failures.append(f"--hold-annotated: counted {plain.stdout!r} and {held.stdout!r}, not 9 and 21:\n"
                        f"{plain.stderr}{held.stderr}")
    else:
        print("ok: --hold-annotated holds the three annotated plies 1 s each, and no other")


def check_script_frames(kit, run, failures):
    """Draft frames have the size asked for; held frames are rendered once."""
    out = kit.work / "held"
    result = run("-m2", "--out", str(out), "--size", "40x30", "--quality", "draft", "--fpp", "10", "--hold", "0.5",
                 "--intro", "0", "--frames", "1-21")
    folder = out / "castling_promotion-frames"
    frames = sorted(folder.glob("frame*.png"))
    sizes = {png_size(f) for f in frames}
    # The first position, then plies 1 and 2 (a4 b5) at 10 frames each: the
    # first 4 moving, the other 5 and the whole ply after them held.
    held = [f.read_bytes() for f in frames[5:11]]
    if result.returncode != 0 or len(frames) != 21 or sizes != {(40, 30)}:
        failures.append(f"draft frames: status {result.returncode}, {len(frames)} frames of sizes {sizes}:\n"
                        f"{result.stderr}")
    elif len(set(held)) != 1 or "21 frames as 11 pictures" not in result.stderr:
        failures.append(f"held frames: {len(set(held))} different pictures among 6 held frames:\n{result.stderr}")
    else:
        print("ok: draft frames are 40x30 as asked; the 6 held frames of a ply are one picture, rendered once")


def check_games(kit):
    script = kit.repo / "scripts" / "render"
    games = kit.work / "games.pgn"
    bad = ('[Event "Render fixture: a move that cannot be played"]\n[Result "*"]\n\n1. e4 e5 2. Ke3 *\n\n')
    games.write_text(kit.fixture("checks.pgn").read_text() + "\n" + bad + kit.fixture("no_moves.pgn").read_text()
                     + "\n" + kit.fixture("checks.pgn").read_text())
    env = dict(os.environ, KELVAST=kit.kelvast)
    out = kit.work / "games"
    run = lambda *a: subprocess.run([str(script), str(games), "--out", str(out), "--size", "32x24", *a],
                                    capture_output=True, text=True, env=env)
    failures = []
    result = run("--games", "1-2,4-")
    made = sorted(p.name for p in out.glob("*.png"))
    if (result.returncode != 1 or made != ["games-1.png", "games-4.png"]
            or "render: 2 games rendered, 1 failed: #2\n" not in result.stderr
            or "Move 2. Ke3 cannot be played" not in result.stderr):
        failures.append(f"--games 1-2,4-: status {result.returncode}, made {made}:\n{result.stdout}{result.stderr}")
    else:
        print("ok: --games 1-2,4- renders games 1 and 4 and reports game 2, which cannot be played")
    stamp = (out / "games-1.png").stat().st_mtime_ns
    result = run("--games", "all")
    made = sorted(p.name for p in out.glob("*.png"))
    if (result.returncode != 1 or made != ["games-1.png", "games-3.png", "games-4.png"]
            or (out / "games-1.png").stat().st_mtime_ns != stamp):
        failures.append(f"--games all again: status {result.returncode}, made {made}:\n{result.stdout}{result.stderr}")
    else:
        print("ok: --games all goes on where the last run stopped")
    if shutil.which("ffmpeg"):
        result = run("--games", "4", "--fpp", "1", "--quality", "draft", "--intro", "0", "--outro", "0",
                     "--video", str(out / "v{n}.mp4"))
        if result.returncode != 0 or frame_count(out / "v4.mp4") != 9:
            failures.append(f"--games 4 --video: status {result.returncode}:\n{result.stdout}{result.stderr}")
        else:
            print("ok: --games 4 --video v{n}.mp4 makes v4.mp4")
    if failures:
        raise CheckFailed("\n".join(failures))


def alpha_of(picture):
    """The alpha channel of a picture, a byte a pixel, as ffmpeg reads it."""
    result = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", str(picture), "-vf", "alphaextract", "-f",
                             "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True)
    return result.stdout


def check_looks(kit):
    """--transparent keeps the alpha channel, in the pictures and the video;
    the themes, the piece sets and the flat look are chosen by options."""
    script = kit.repo / "scripts" / "render"
    pgn = kit.fixture("castling_promotion.pgn")
    env = dict(os.environ, KELVAST=kit.kelvast)
    run = lambda *a: subprocess.run([str(script), str(pgn), *a], capture_output=True, text=True, env=env)
    failures = []
    out = kit.work / "clear"
    result = run("--out", str(out), "--size", "64x48", "--transparent", "--theme", "dark", "--pieces", "classic")
    picture = out / "castling_promotion.png"
    alpha = alpha_of(picture) if picture.is_file() else b""
    if result.returncode != 0 or len(alpha) != 64 * 48:
        failures.append(f"--transparent still: status {result.returncode}, {len(alpha)} alpha values:\n{result.stderr}")
    elif alpha[0] != 0 or alpha[24 * 64 + 32] != 255:
        failures.append(f"--transparent still: alpha {alpha[0]} in the corner, {alpha[24 * 64 + 32]} on the board")
    else:
        print("ok: --transparent: the corner clear, the board opaque")
    video = kit.work / "clear.webm"
    result = run("-m2", "--out", str(out), "--size", "32x24", "--fpp", "1", "--intro", "0", "--outro", "0",
                 "--quality", "draft", "--transparent", "--video", str(video))
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name:stream_tags=alpha_mode",
                            "-of", "default=noprint_wrappers=1", str(video)], capture_output=True, text=True)
    if result.returncode != 0 or "codec_name=vp9" not in probe.stdout or "alpha_mode=1" not in probe.stdout.lower():
        failures.append(f"--transparent video: status {result.returncode}, {probe.stdout}:\n{result.stderr}")
    else:
        print("ok: --transparent --video FILE.webm: VP9 with alpha")
    result = run("-m2", "--out", str(out), "--transparent", "--video", str(kit.work / "clear.mp4"))
    if result.returncode == 0 or "keeps the alpha channel" not in result.stderr:
        failures.append(f"--transparent into an MP4: status {result.returncode}:\n{result.stderr}")
    else:
        print("ok: --transparent refuses a video that cannot keep the alpha channel")
    # --sound: -m4 (a4 b5 axb5 a6) at 5 frames a ply, 10 a second, with a
    # second of title, the first position and one of result: 41 frames, 4.1 s
    # of sound.
    sounded = kit.work / "sound.mp4"
    result = run("-m4", "--out", str(kit.work / "sound"), "--size", "32x24", "--fpp", "5", "--fps", "10",
                 "--intro", "1", "--outro", "1", "--quality", "draft", "--sound", "--video", str(sounded))
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=codec_type,duration", "-of", "default=noprint_wrappers=1", str(sounded)],
                           capture_output=True, text=True)
    duration = re.search(r"duration=([\d.]+)", probe.stdout)
    if result.returncode != 0 or "codec_type=audio" not in probe.stdout or not duration \
            or abs(float(duration.group(1)) - 4.1) > 0.1:
        failures.append(f"--sound: status {result.returncode}, {probe.stdout}:\n{result.stderr}")
    else:
        print(f"ok: --sound: an audio stream of {float(duration.group(1)):.2f} s beside 4.1 s of video")
    flat = kit.work / "flat"
    result = run("--out", str(flat), "--size", "64x48", "--look", "flat", "--theme", "tournament",
                 "--backdrop", "#203040")
    if result.returncode != 0:
        failures.append(f"--look flat: status {result.returncode}:\n{result.stderr}")
    else:
        print("ok: --look flat --theme tournament --backdrop #203040")
    if failures:
        raise CheckFailed("\n".join(failures))


CHECKS = {"clean": check_clean, "pieces": check_pieces, "marks": check_marks, "castling": check_castling,
          "framing": check_framing, "boards": check_boards, "no-game": check_no_game, "script": check_script, "children": check_children, "looks": check_looks,
          "games": check_games}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=sorted(CHECKS))
    parser.add_argument("--kelvast", required=True, help="the kelvast program")
    parser.add_argument("--scenes", required=True, help="the folder of chess.pov and chess.ini")
    parser.add_argument("--work", required=True, help="a folder for converted files and pictures (emptied)")
    parser.add_argument("fixtures", nargs="*", help="the PGN files to render")
    args = parser.parse_intermixed_args()
    if povray_missing():
        return SKIPPED
    try:
        CHECKS[args.mode](Kit(args))
    except CheckFailed as failure:
        print(f"FAILED:\n{failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
