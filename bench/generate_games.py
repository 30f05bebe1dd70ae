#!/usr/bin/env python3
"""Writes a large PGN file of real games for the benchmark.

The movetext comes from a few well-known games typed in below (their main
lines, all legal); the games are repeated with varied tags, player names and,
in the online style, clock comments. Three layouts (17 tags in the online style,
as server dumps write them):

  classic  tag pairs, a blank line, movetext wrapped below 80 columns, no
           comments, the result
  online   tag pairs, a blank line, the whole movetext on one line with
           "{ [%clk h:mm:ss] }" after every move and "N..." before Black's moves
  opening  an opening collection: 12 tag pairs as opening books write them
           (ECO, Opening, Variation, ...), a blank line, the moves of the
           line on one line and "*"; with the short mix, games of 8 to 12
           plies, about 3.5 million a GiB

Two mixes of game lengths:

  real     whole games, weighted towards the long ones: about 78 plies on
           average, near the length of real games
  short    each game cut after 6 to 14 plies (about 10), as opening
           collections hold them, so that tag lines dominate

Usage: generate_games.py STYLE MIX SIZE_MB OUTPUT    (STYLE classic, online or opening; MIX real or short)

The file grows by whole games until it holds at least SIZE_MB MiB. On success
it prints, one per line, "games=N" (the number of games written, so the last
one is game N), "last_plies=P" (the half-moves of the last game) and
"last_game=NAME".
"""

import random
import sys

# (name, ECO, result, main line). Each main line is the game as played.
GAMES = [
    ("Morphy - Duke Karl / Count Isouard, Paris 1858", "C41", "1-0",
     "e4 e5 Nf3 d6 d4 Bg4 dxe5 Bxf3 Qxf3 dxe5 Bc4 Nf6 Qb3 Qe7 Nc3 c6 Bg5 b5 Nxb5 cxb5 Bxb5+ Nbd7 O-O-O Rd8 "
     "Rxd7 Rxd7 Rd1 Qe6 Bxd7+ Nxd7 Qb8+ Nxb8 Rd8#"),
    ("Anderssen - Kieseritzky, London 1851", "C33", "1-0",
     "e4 e5 f4 exf4 Bc4 Qh4+ Kf1 b5 Bxb5 Nf6 Nf3 Qh6 d3 Nh5 Nh4 Qg5 Nf5 c6 g4 Nf6 Rg1 cxb5 h4 Qg6 h5 Qg5 "
     "Qf3 Ng8 Bxf4 Qf6 Nc3 Bc5 Nd5 Qxb2 Bd6 Bxg1 e5 Qxa1+ Ke2 Na6 Nxg7+ Kd8 Qf6+ Nxf6 Be7#"),
    ("Anderssen - Dufresne, Berlin 1852", "C52", "1-0",
     "e4 e5 Nf3 Nc6 Bc4 Bc5 b4 Bxb4 c3 Ba5 d4 exd4 O-O d3 Qb3 Qf6 e5 Qg6 Re1 Nge7 Ba3 b5 Qxb5 Rb8 Qa4 Bb6 "
     "Nbd2 Bb7 Ne4 Qf5 Bxd3 Qh5 Nf6+ gxf6 exf6 Rg8 Rad1 Qxf3 Rxe7+ Nxe7 Qxd7+ Kxd7 Bf5+ Ke8 Bd7+ Kf8 Bxe7#"),
    ("D. Byrne - Fischer, New York 1956", "D92", "0-1",
     "Nf3 Nf6 c4 g6 Nc3 Bg7 d4 O-O Bf4 d5 Qb3 dxc4 Qxc4 c6 e4 Nbd7 Rd1 Nb6 Qc5 Bg4 Bg5 Na4 Qa3 Nxc3 bxc3 "
     "Nxe4 Bxe7 Qb6 Bc4 Nxc3 Bc5 Rfe8+ Kf1 Be6 Bxb6 Bxc4+ Kg1 Ne2+ Kf1 Nxd4+ Kg1 Ne2+ Kf1 Nc3+ Kg1 axb6 "
     "Qb4 Ra4 Qxb6 Nxd1 h3 Rxa2 Kh2 Nxf2 Re1 Rxe1 Qd8+ Bf8 Nxe1 Bd5 Nf3 Ne4 Qb8 b5 h4 h5 Ne5 Kg7 Kg1 Bc5+ "
     "Kf1 Ng3+ Ke1 Bb4+ Kd1 Bb3+ Kc1 Ne2+ Kb1 Nc3+ Kc1 Rc2#"),
    ("Kasparov - Topalov, Wijk aan Zee 1999", "B07", "1-0",
     "e4 d6 d4 Nf6 Nc3 g6 Be3 Bg7 Qd2 c6 f3 b5 Nge2 Nbd7 Bh6 Bxh6 Qxh6 Bb7 a3 e5 O-O-O Qe7 Kb1 a6 Nc1 "
     "O-O-O Nb3 exd4 Rxd4 c5 Rd1 Nb6 g3 Kb8 Na5 Ba8 Bh3 d5 Qf4+ Ka7 Rhe1 d4 Nd5 Nbxd5 exd5 Qd6 Rxd4 cxd4 "
     "Re7+ Kb6 Qxd4+ Kxa5 b4+ Ka4 Qc3 Qxd5 Ra7 Bb7 Rxb7 Qc4 Qxf6 Kxa3 Qxa6+ Kxb4 c3+ Kxc3 Qa1+ Kd2 Qb2+ "
     "Kd1 Bf1 Rd2 Rd7 Rxd7 Bxc4 bxc4 Qxh8 Rd3 Qa8 c3 Qa4+ Ke1 f4 f5 Kc1 Rd2 Qa7"),
    ("Deep Blue - Kasparov, New York 1997", "B17", "1-0",
     "e4 c6 d4 d5 Nc3 dxe4 Nxe4 Nd7 Ng5 Ngf6 Bd3 e6 N1f3 h6 Nxe6 Qe7 O-O fxe6 Bg6+ Kd8 Bf4 b5 a4 Bb7 Re1 "
     "Nd5 Bg3 Kc8 axb5 cxb5 Qd3 Bc6 Bf5 exf5 Rxe7 Bxe7 c4"),
    ("Short - Timman, Tilburg 1991", "B04", "1-0",
     "e4 Nf6 e5 Nd5 d4 d6 Nf3 g6 Bc4 Nb6 Bb3 Bg7 Qe2 Nc6 O-O O-O h3 a5 a4 dxe5 dxe5 Nd4 Nxd4 Qxd4 Re1 e6 "
     "Nd2 Nd5 Nf3 Qc5 Qe4 Qb4 Bc4 Nb6 b3 Nxc4 bxc4 Re8 Rd1 Qc5 Qh4 b6 Be3 Qc6 Bh6 Bh8 Rd8 Bb7 Rad1 Bg7 "
     "R8d7 Rf8 Bxg7 Kxg7 R1d4 Rae8 Qf6+ Kg8 h4 h5 Kh2 Rc8 Kg3 Rce8 Kf4 Bc8 Kg5"),
]

SURNAMES = ["Lindqvist", "Okafor", "Marchetti", "Novak", "Haddad", "Kowalczyk", "Ferreira", "Brandt", "Ivanova",
            "Takahashi", "Dubois", "Oyelaran", "Petrosyan", "Nakamura", "Halvorsen", "Castellanos", "Weber",
            "Zielinski", "Moreau", "Andersen", "Rahimi", "Kuznetsov", "Delgado", "Sorensen", "Vasquez", "Hoffmann",
            "Papadopoulos", "Mensah", "Bianchi", "Eriksen", "Horvath", "Quispe", "Lambert"]
GIVEN = ["Anna", "Boris", "Chen", "Dario", "Elif", "Femi", "Greta", "Hugo", "Ines", "Jonas", "Kira", "Luca",
         "Mira", "Nikolai", "Olga", "Pavel", "Rosa", "Sven", "Tamar", "Viktor", "Wen", "Yusuf", "Zofia"]
EVENTS = [("Spring Open", "Reykjavik ISL"), ("City Championship", "Porto POR"), ("Masters", "Biel SUI"),
          ("Team Cup", "Wroclaw POL"), ("Memorial", "Tbilisi GEO"), ("Invitational", "Sitges ESP"),
          ("Rapid Cup", "Kolkata IND"), ("Club Championship", "Graz AUT")]
# (event, seconds on each clock at the start)
ONLINE_EVENTS = [("Rated Blitz game", 180), ("Rated Bullet game", 60), ("Rated Rapid game", 600),
                 ("Rated Blitz game", 300), ("Rated Classical game", 1800)]
TERMINATIONS = ["Normal", "Time forfeit", "Normal", "Normal"]
OPENINGS = {"C41": "Philidor Defense", "C33": "King's Gambit Accepted: Bishop's Gambit", "C52": "Italian Game: Evans Gambit",
            "D92": "Grunfeld Defense: Three Knights Variation", "B07": "Pirc Defense", "B17": "Caro-Kann Defense: Karpov Variation",
            "B04": "Alekhine Defense: Modern Variation"}
# Which game comes next in the real-length mix (indices into GAMES), about 78 plies on average.
REAL_ORDER = [3, 4, 6, 3, 4, 2, 3, 4, 6, 4]

CHUNK_BYTES = 8 << 20


def players():
    """Names as exporters write them, "Surname, Given" and logins."""
    return [f"{s}, {g}" for s in SURNAMES for g in GIVEN]


def logins():
    return [f"{g.lower()}_{s.lower()[:5]}{n}" for n, (s, g) in enumerate(zip(SURNAMES * 3, GIVEN * 5))]


def wrap(tokens, width=79):
    lines, line = [], ""
    for t in tokens:
        if line and len(line) + 1 + len(t) > width:
            lines.append(line)
            line = t
        else:
            line = f"{line} {t}" if line else t
    lines.append(line)
    return "\n".join(lines)


def classicMovetext(moves, result):
    tokens = []
    for ply, san in enumerate(moves):
        if ply % 2 == 0:
            tokens.append(f"{ply // 2 + 1}.")
        tokens.append(san)
    tokens.append(result)
    return wrap(tokens) + "\n\n"


def onlineMovetext(moves, result, seconds, rng):
    clocks = [seconds, seconds]
    parts = []
    for ply, san in enumerate(moves):
        side = ply % 2
        if ply >= 2:
            clocks[side] = max(0, clocks[side] - rng.randint(0, seconds // 20))
        c = clocks[side]
        number = f"{ply // 2 + 1}." if side == 0 else f"{ply // 2 + 1}..."
        parts.append(f"{number} {san} {{ [%clk {c // 3600}:{c // 60 % 60:02}:{c % 60:02}] }}")
    parts.append(result)
    return " ".join(parts) + "\n\n"


def classicHeaders():
    names = players()
    header = ('[Event "%s"]\n[Site "%s"]\n[Date "%s"]\n[Round "%d"]\n[White "%s"]\n[Black "%s"]\n'
              '[Result "%s"]\n[WhiteElo "%d"]\n[BlackElo "%d"]\n[ECO "%s"]\n[PlyCount "%d"]\n[EventDate "%s"]\n\n')

    def make(i, game, variant):
        _, eco, result, moves = game
        event, site = EVENTS[i % len(EVENTS)]
        year = 1990 + i // 40000 % 35
        date = f"{year}.{i // 3000 % 12 + 1:02}.{i // 100 % 28 + 1:02}"
        return header % (f"{year} {event}", site, date, i % 13 + 1, names[i % len(names)],
                         names[(i * 31 + 7) % len(names)], result, 1800 + i * 37 % 1000, 1800 + i * 53 % 1000, eco,
                         len(moves), date[:8] + "01")
    return make


def onlineHeaders():
    names = logins()
    header = ('[Event "%s"]\n[Site "https://play.example.org/%08x"]\n[Date "%s"]\n[Round "-"]\n[White "%s"]\n'
              '[Black "%s"]\n[Result "%s"]\n[UTCDate "%s"]\n[UTCTime "%02d:%02d:%02d"]\n[WhiteElo "%d"]\n'
              '[BlackElo "%d"]\n[WhiteRatingDiff "%+d"]\n[BlackRatingDiff "%+d"]\n[ECO "%s"]\n'
              '[TimeControl "%s"]\n[Termination "%s"]\n[Opening "%s"]\n\n')

    def make(i, game, variant):
        _, eco, result, _ = game
        event, seconds = ONLINE_EVENTS[variant % len(ONLINE_EVENTS)]
        date = f"2024.{i // 50000 % 12 + 1:02}.{i // 1700 % 28 + 1:02}"
        t = i * 7 % 86400
        return header % (event, i * 2654435761 & 0xFFFFFFFF, date, names[i % len(names)],
                         names[(i * 17 + 5) % len(names)], result, date, t // 3600, t // 60 % 60, t % 60,
                         1200 + i * 37 % 1400, 1200 + i * 53 % 1400, i % 13 - 6, 6 - i % 13, eco, f"{seconds}+0",
                         TERMINATIONS[i % len(TERMINATIONS)], OPENINGS.get(eco, "Unknown Opening"))
    return make


def openingMovetext(moves):
    tokens = []
    for ply, san in enumerate(moves):
        if ply % 2 == 0:
            tokens.append(f"{ply // 2 + 1}.")
        tokens.append(san)
    return " ".join(tokens + ["*"]) + "\n\n"


def openingHeaders():
    annotators = [f"{s}, {g[0]}." for s in SURNAMES[:12] for g in GIVEN[:3]]
    header = ('[Event "%s"]\n[Site "Opening collection"]\n[Date "%s"]\n[Round "%d"]\n[White "%s"]\n[Black "%s"]\n'
              '[Result "*"]\n[ECO "%s"]\n[Opening "%s"]\n[Variation "%s"]\n[PlyCount "%d"]\n'
              '[Annotator "%s"]\n\n')

    def make(i, game, variant):
        name, eco, _, moves = game
        opening, _, variation = OPENINGS.get(eco, "Unknown Opening").partition(": ")
        white, black = name.split(",")[0].split(" - ")
        return header % (f"ECO {eco} lines", f"{1950 + i // 5000 % 70}.??.??", i % 40 + 1, white, black, eco, opening,
                         variation or f"line {i % 97 + 1}", len(moves), annotators[i % len(annotators)])
    return make


def main(argv):
    if len(argv) != 5 or argv[1] not in ("classic", "online", "opening") or argv[2] not in ("real", "short"):
        sys.exit(__doc__)
    style, mix, target, path = argv[1], argv[2], int(argv[3]) << 20, argv[4]
    rng = random.Random(20240501)
    games = [(name, eco, result, moves.split()) for name, eco, result, moves in GAMES]
    if mix == "short" and style == "opening":
        # Every line of 8 to 12 plies of the games' openings.
        games = [(name, eco, result, moves[:8 + i % 5]) for i, (name, eco, result, moves) in enumerate(games * 5)]
        order = list(range(len(games)))
    elif mix == "short":
        games = [(name, eco, result, moves[:6 + i % 9]) for i, (name, eco, result, moves) in enumerate(games * 3)]
        order = list(range(len(games)))
    else:
        order = REAL_ORDER
    # Several movetexts per game (clock values differ in the online style).
    variants = 16 if style == "online" else 1
    movetexts = []
    for _, _, result, moves in games:
        if style == "opening":
            movetexts.append([openingMovetext(moves)])
        elif style == "classic":
            movetexts.append([classicMovetext(moves, result)])
        else:
            movetexts.append([onlineMovetext(moves, result, ONLINE_EVENTS[v % len(ONLINE_EVENTS)][1], rng)
                              for v in range(variants)])
    header = {"classic": classicHeaders, "online": onlineHeaders, "opening": openingHeaders}[style]()

    written, count, last = 0, 0, 0
    with open(path, "wb") as out:
        while written < target:
            chunk, size = [], 0
            while size < CHUNK_BYTES and written + size < target:
                index = order[count % len(order)]
                variant = count // len(order) % variants
                text = header(count, games[index], variant) + movetexts[index][variant]
                chunk.append(text)
                size += len(text)
                count += 1
                last = index
            data = "".join(chunk).encode("ascii")
            out.write(data)
            written += len(data)
    print(f"games={count}")
    print(f"last_plies={len(games[last][3])}")
    print(f"last_game='{games[last][0]}'")


if __name__ == "__main__":
    main(sys.argv)
