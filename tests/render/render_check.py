#!/usr/bin/env python3
"""Renders converted games with the real POV-Ray and checks the result.

Modes:
  clean    every fixture renders at its first, a middle and its last ply (and
           converted without -e, at its end) with no parse error and no
           warning but POV-Ray 3.7's notice about the experimental splines
  pieces   the top-down test view shows each piece where the game says
  no-game  without a converted game the scene stops with its own #error
  script   scripts/render makes a still and the frames of an animation, and
           fails with a clear message where POV-Ray is missing

Exits with 77 (skipped) when POV-Ray is not installed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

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
    ("castling_promotion.pgn", False, {}, "q4Pk1/5ppp/4p3/6B1/8/2N5/1PP2PPP/1K1p1BNR",
     "converted without -e: the last position, promoted pawns still pawns"),
    ("immortal.pgn", True, {}, "r1bk3r/p2pBpNp/n4n2/1p1NP2P/6P1/3P4/P1P1K3/q5b1",
     "the last position of the example game"),
    ("set_up.pgn", True, {"Ply": 0}, "4k3/8/8/8/8/8/1p6/QQ2K3",
     "a set-up start: absent pieces out of sight, the queen on a1 (in a pawn's slot) drawn as a queen"),
    ("set_up.pgn", True, {}, "8/2k5/8/8/8/8/1Q6/1Q2K3",
     "the last position of the set-up game: 31. Qaxb2, the queen from the pawn slot moved"),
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
        return out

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
    failures = []
    for pgn in kit.fixtures:
        extended = kit.convert(pgn)
        last = plies_of(extended)
        renders = [(extended, f"ply {ply}", [f"Declare=Ply={ply}"]) for ply in sorted({0, last // 2, last})]
        renders.append((kit.convert(pgn, extended=False), "without -e, last position", []))
        for number, (header, label, options) in enumerate(renders):
            picture = kit.work / f"{pgn.stem}-{number}.png"
            status, output = kit.render(header, picture, *options)
            problems = unexpected_messages(output)
            if status != 0:
                problems.append(f"POV-Ray exited with {status}")
            elif not picture.is_file():
                problems.append("no picture written")
            if problems:
                failures.append(f"{pgn.name}, {label}:\n  " + "\n  ".join(problems))
            else:
                print(f"ok: {pgn.name}, {label}")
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
    of the right shade, or a description of what is wrong."""
    if red < 32 and blue < 32:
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


def board_of(path):
    """The board the test view in `path` shows, as FEN piece placement."""
    width, height, pixels = read_ppm(path)
    if (width, height) != (VIEW_PIXELS, VIEW_PIXELS):
        raise CheckFailed(f"{path}: {width}x{height}, expected {VIEW_PIXELS}x{VIEW_PIXELS}")
    ranks = []
    for rank in range(7, -1, -1):
        row, empty = "", 0
        for file in range(8):
            x = file * SQUARE_PIXELS + SQUARE_PIXELS // 2
            y = (7 - rank) * SQUARE_PIXELS + SQUARE_PIXELS // 2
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
    failures = []
    for number, (name, extended, ply, expected, shows) in enumerate(PIECE_CASES):
        header = kit.convert(kit.fixture(name), extended)
        picture_dir = kit.work / f"case{number}"
        picture_dir.mkdir()
        options = ["Declare=Test_View=1", "-A", "File_Gamma=1.0", "+FP"]
        if isinstance(ply, tuple):
            _, frame, final_frame, final_clock = ply
            options += ["+KFI0", f"+KFF{final_frame}", "+KI0", f"+KF{final_clock}", f"+SF{frame}", f"+EF{frame}"]
        else:
            options += [f"Declare={key}={value}" for key, value in ply.items()]
        status, output = kit.render(header, picture_dir / "view.ppm", *options, size=(VIEW_PIXELS, VIEW_PIXELS))
        pictures = sorted(picture_dir.glob("*.ppm"))
        label = f"{name}{'' if extended else ' (no -e)'}, {shows}"
        if status != 0 or len(pictures) != 1:
            failures.append(f"{label}: POV-Ray exited with {status}, pictures {pictures}:\n{parse_log(output)}")
            continue
        if isinstance(ply, tuple):
            # The clock runs from 0 to the final clock over the frames; the
            # scene holds it at the last ply of the game.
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


def check_script(kit):
    script = kit.repo / "scripts" / "render"
    pgn = kit.fixture("castling_promotion.pgn")
    env = dict(os.environ, KELVAST=kit.kelvast)
    failures = []

    out = kit.work / "out"
    result = subprocess.run([str(script), str(pgn), "-m1", "--animate", "--out", str(out), "--size", "32x24"],
                            capture_output=True, text=True, env=env)
    frames = sorted(p.name for p in (out / "castling_promotion-frames").glob("*.png"))
    expected_frames = [f"castling_promotion{n:02}.png" for n in range(11)]
    if result.returncode != 0 or not (out / "castling_promotion.png").is_file() or frames != expected_frames:
        failures.append(f"render -m1 --animate: status {result.returncode}, frames {frames}:\n"
                        f"{result.stdout}{result.stderr}")
    elif f"Still:  {out}/castling_promotion.png" not in result.stdout:
        failures.append(f"render does not say where the still went:\n{result.stdout}")
    elif shutil.which("ffmpeg") and not (out / "castling_promotion.mp4").is_file():
        failures.append(f"ffmpeg is installed but render made no video:\n{result.stdout}{result.stderr}")
    else:
        print("ok: a still and 11 frames for one ply" + (" joined into a video" if shutil.which("ffmpeg") else ""))

    # A PATH with everything the script needs but POV-Ray.
    bin_dir = kit.work / "bin"
    bin_dir.mkdir()
    for tool in ["bash", "dirname", "basename", "mktemp", "rm", "mkdir", "sed", "cat", "grep", "tail"]:
        found = shutil.which(tool)
        if found:
            (bin_dir / tool).symlink_to(found)
    result = subprocess.run([str(script), str(pgn), "--out", str(kit.work / "none")], capture_output=True, text=True,
                            env=dict(env, PATH=str(bin_dir)))
    if result.returncode == 0 or "POV-Ray is not installed" not in result.stderr:
        failures.append(f"render without POV-Ray: status {result.returncode}:\n{result.stdout}{result.stderr}")
    else:
        print("ok: without POV-Ray the script fails and says so")
    if failures:
        raise CheckFailed("\n".join(failures))


CHECKS = {"clean": check_clean, "pieces": check_pieces, "no-game": check_no_game, "script": check_script}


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
