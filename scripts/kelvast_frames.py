"""The frames of a game's animation for the render command: what each frame
shows (the ply, a card over it), which of them show the same picture, when
the moves land, and the sound track that goes with them. Standard library
only."""

import array
import math
import re
import wave

SLOTS = ["QR", "QN", "QB", "Q", "K", "KB", "KN", "KR", "QRP", "QNP", "QBP", "QP", "KP", "KBP", "KNP", "KRP"]


def paths_of(inc_text):
    """The 32 splines, in the scene's order (16 x side + slot), as lists of
    (time, x, y, z)."""
    found = {}
    for name, body in re.findall(r"#declare S_(\w+?)=spline \{\s*linear_spline(.*?)\}", inc_text, re.S):
        found[name] = [tuple(float(v) for v in point)
                       for point in re.findall(r"(-?[\d.]+), <(-?\d+), (-?\d+), (-?\d+)>", body)]
    return [found.get(f"{slot}_{side}", [(0, 0, 8, 0)]) for side in ("White", "Black") for slot in SLOTS]


def at(points, time):
    """A linear spline's point at time, held beyond its ends."""
    if time <= points[0][0]:
        return points[0][1:]
    for (t0, *a), (t1, *b) in zip(points, points[1:]):
        if t0 <= time <= t1:
            f = 0 if t1 == t0 else (time - t0) / (t1 - t0)
            return tuple(u + (v - u) * f for u, v in zip(a, b))
    return points[-1][1:]


def capture_plies(inc_text, hold):
    """{ply: the part of it after which nothing moves} for the plies in which
    a piece is taken. The taken piece leaves for the side of the board as the
    scene makes it leave (Chess_Leaving of chess_motion.inc): from when its
    captor, the last piece of the other side that moves in the ply, is 0.7 of
    a square away, for 0.6 of a ply or to the ply's end."""
    paths = paths_of(inc_text)
    captures = {}
    for taken, path in enumerate(paths):
        for (_, _, y0, _), (t1, _, y1, _) in zip(path, path[1:]):
            if y0 == 0 and y1 == 8:
                ply = round(t1 + 0.2)
                begin = 0
                for captor in range(16 * (1 - taken // 16), 16 * (1 - taken // 16) + 16):
                    a, b = at(paths[captor], ply - 1), at(paths[captor], ply)
                    length = math.dist(a, b)
                    if length > 0.01 and b[1] < 4:
                        begin = (1 - hold) * math.acos(1 - 2 * max(0, 1 - 0.7 / length)) / math.pi
                captures[ply] = max(captures.get(ply, 0), 1 - hold, begin + min(0.6, 1 - begin))
    return captures


def moves_of(inc_text):
    """The moves in SAN by ply (element 0 is "")."""
    match = re.search(r"#declare S_Moves=array\[\d+\] \{(.*?)\}", inc_text, re.S)
    return re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1)) if match else []


def annotated_plies(inc_text):
    """The plies that carry an annotation of -e: a comment, a move mark, an
    arrow or a circled square (ply 0: what stands before the first move)."""
    def strings(name):
        match = re.search(r"#declare S_%s=array\[\d+\] \{(.*?)\}" % name, inc_text, re.S)
        return re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1)) if match else []

    def plies(count_name, name):
        count = re.search(r"#declare S_%s=(\d+);" % count_name, inc_text)
        match = re.search(r"#declare S_%s=array\[\d+\] \{(.*?)\}" % name, inc_text, re.S)
        if not count or not match:
            return []
        return [int(v) for v in re.findall(r"-?\d+", match.group(1))][:int(count.group(1))]

    marked = {p for name in ("Comment", "Glyph") for p, text in enumerate(strings(name)) if text}
    return marked | set(plies("Arrows", "ArrowPly")) | set(plies("Circles", "CirclePly"))


# What a frame shows over the board: nothing, the title card, the result.
NO_CARD, TITLE_CARD, RESULT_CARD = 0, 1, 2


def timeline(args, first, last, captures, moves, annotated=frozenset()):
    """What each frame shows, [(the ply, as text for the scene; the card over
    it)], and when the moves land, [(seconds, "move", "capture" or "check")]. The moves: the first position, then each ply at fpp frames a ply,
    frame k of a ply showing k / fpp of it. Around them the title card over
    the first position (--intro), the result over the last (--outro), and
    plies held longer (--pause-checks, --pause-captures, --pause-on, and the
    annotated plies by --hold-annotated).

    Where a move has been made and nothing moves any more (the held part of a
    ply, once a taken piece is beside the board; the camera still), the
    frames show the same picture; they get one value, so that it is rendered
    once."""
    hold = float(args.hold)
    still_camera = args.camera != "orbit"

    def still_from(ply):
        """The part of the ply after which nothing moves any more."""
        return captures.get(ply, 1 - hold)

    def settled(ply):
        if still_camera and still_from(ply) < 0.999:
            # Just past the end of the motion, so that the move counts as made.
            return f"{ply - 1 + still_from(ply) + 1e-4:.6f}"
        return f"{ply:.6f}"

    def paused(ply):
        move = moves[ply] if ply < len(moves) else ""
        return (ply in args.pause_on or (args.pause_checks and move[-1:] in ("+", "#"))
                or (args.pause_captures and (ply in captures or "x" in move)))

    intro = round(args.intro * args.fps)
    outro = round(args.outro * args.fps)
    pause = round(args.pause * args.fps)
    annotation_hold = round(getattr(args, "hold_annotated", 0) * args.fps)
    frames = [(f"{first - 1:.6f}", TITLE_CARD)] * intro + [(f"{first - 1:.6f}", NO_CARD)]
    landings = []
    for ply in range(first, last + 1):
        # The move lands when 1 - hold of its ply has gone by.
        move = moves[ply] if ply < len(moves) else ""
        kind = "check" if move[-1:] in ("+", "#") else "capture" if (ply in captures or "x" in move) else "move"
        landings.append(((len(frames) - 1 + args.fpp * (1 - hold)) / args.fps, kind))
        for k in range(1, args.fpp + 1):
            phase = k / args.fpp
            frames.append((settled(ply) if phase >= still_from(ply) else f"{ply - 1 + phase:.6f}", NO_CARD))
        held = pause if paused(ply) else 0
        if ply in annotated:
            held = max(held, annotation_hold)
        frames += [(settled(ply), NO_CARD)] * held
    return frames + [(settled(last), RESULT_CARD)] * outro, landings


# The sounds of a landing: (frequency in Hz, loudness) of each partial, how
# fast it dies away (per second) and how long it lasts (seconds). A move is a
# short wooden knock, a capture a lower, fuller one, a check a ring.
SOUNDS = {
    "move": ([(640, 0.5), (1280, 0.15)], 45, 0.12),
    "capture": ([(330, 0.5), (520, 0.3), (990, 0.1)], 28, 0.2),
    "check": ([(1175, 0.35), (1760, 0.2), (880, 0.25)], 9, 0.45),
}
SAMPLE_RATE = 44100


def sound_track(path, landings, seconds):
    """Writes a WAV file of the given length with a sound at each landing."""
    samples = array.array("h", bytes(2 * int(seconds * SAMPLE_RATE + 1)))
    shapes = {}
    for kind, (partials, decay, length) in SOUNDS.items():
        shapes[kind] = [sum(a * math.sin(2 * math.pi * f * t) for f, a in partials) * math.exp(-decay * t)
                        * min(1, t * 2000) for t in (n / SAMPLE_RATE for n in range(int(length * SAMPLE_RATE)))]
    for at, kind in landings:
        start = int(at * SAMPLE_RATE)
        for n, value in enumerate(shapes[kind][:max(0, len(samples) - start)]):
            samples[start + n] = max(-32767, min(32767, samples[start + n] + int(value * 32767)))
    with wave.open(str(path), "wb") as track:
        track.setnchannels(1)
        track.setsampwidth(2)
        track.setframerate(SAMPLE_RATE)
        track.writeframes(samples.tobytes())
