#!/usr/bin/env python3
"""Sums up the timeline of a chunked scan written by a kelvast built with
-DKELVAST_SCAN_TRACE=ON (see src/scan/scan_trace.h):

    KELVAST_SCAN_TRACE=/tmp/t.txt kelvast big.pgn out.inc -g1000000
    bench/scan_trace.py /tmp/t.txt

For each scan of the file (each "# scan" section; the last unless --all) it
prints, per thread: the chunks it scanned, and the time it spent reading,
waiting for a free result slot, scanning, waiting in the join and joining,
its blocking waits (and how many lasted over 20 us, which a spin does not)
and its voluntary context switches; then, for the join, what the owner of
each chunk it waited for was doing when it began to wait.
"""

import sys
from collections import defaultdict

EVENTS = ["Claim", "Read", "SlotFree", "Scanned", "JoinWait", "JoinReady", "Joined", "Sleep", "Wake", "Steal",
          "Switches", "Involuntary", "Stall"]


def sections(path):
    scans, current = [], None
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                current = []
                scans.append(current)
                continue
            t, e, c, ns = line.split()
            current.append((int(t), EVENTS[int(e)], int(c), int(ns)))
    return scans


def summarise(events):
    by_thread = defaultdict(list)
    for t, e, c, ns in events:
        by_thread[t].append((ns, e, c))
    for t in by_thread:
        by_thread[t].sort()
    timed = [ns for t, e, c, ns in events if e not in ("Switches", "Involuntary")]
    begin, end = min(timed), max(timed)
    print(f"scan: {(end - begin) / 1e6:.2f} ms, {len(by_thread)} threads")
    print(f"{'thread':>6} {'chunks':>6} {'read ms':>8} {'slot ms':>8} {'scan ms':>8} {'join wait':>9} "
          f"{'join ms':>8} {'sleeps':>6} {'>20us':>6} {'asleep ms':>9} {'vol.cs':>6} {'invol.':>6}")
    owner_state = {}  # chunk -> [(ns, state)]
    totals = defaultdict(float)
    for t in sorted(by_thread):
        opened = {}
        chunks = steals = sleeps = long_sleeps = 0
        spent = defaultdict(int)
        switches = involuntary = 0
        for ns, e, c in by_thread[t]:
            if e == "Claim":
                chunks += 1
                opened[("read", c)] = ns
                owner_state.setdefault(c, []).append((ns, "reading", t))
            elif e == "Read":
                spent["read"] += ns - opened.pop(("read", c), ns)
                opened[("slot", c)] = ns
                owner_state.setdefault(c, []).append((ns, "waiting for its slot", t))
            elif e == "SlotFree":
                spent["slot"] += ns - opened.pop(("slot", c), ns)
                opened[("scan", c)] = ns
                owner_state.setdefault(c, []).append((ns, "scanning", t))
            elif e == "Scanned":
                spent["scan"] += ns - opened.pop(("scan", c), ns)
                owner_state.setdefault(c, []).append((ns, "done", t))
            elif e == "Steal":
                steals += 1
            elif e == "JoinWait":
                opened[("wait", c)] = ns
            elif e == "JoinReady":
                if ("wait", c) in opened:
                    spent["join wait"] += ns - opened.pop(("wait", c))
                opened[("join", c)] = ns
            elif e == "Joined":
                spent["join"] += ns - opened.pop(("join", c), ns)
            elif e == "Sleep":
                opened[("sleep",)] = ns
                sleeps += 1
            elif e == "Wake":
                d = ns - opened.pop(("sleep",), ns)
                spent["asleep"] += d
                long_sleeps += d > 20000
            elif e == "Switches":
                switches = c
            elif e == "Involuntary":
                involuntary = c
        ms = lambda k: f"{spent[k] / 1e6:8.2f}"
        label = f"{chunks}" + (f"+{steals}s" if steals else "")
        print(f"{t:>6} {label:>6} {ms('read')} {ms('slot')} {ms('scan')} {spent['join wait'] / 1e6:9.2f} "
              f"{ms('join')} {sleeps:>6} {long_sleeps:>6} {spent['asleep'] / 1e6:9.2f} {switches:>6} {involuntary:>6}")
        for k, v in spent.items():
            totals[k] += v
        totals["sleeps"] += sleeps
        totals["long sleeps"] += long_sleeps
        totals["switches"] += switches
        totals["chunks"] += chunks
    print(f"{'all':>6} {int(totals['chunks']):>6} {totals['read'] / 1e6:8.2f} {totals['slot'] / 1e6:8.2f} "
          f"{totals['scan'] / 1e6:8.2f} {totals['join wait'] / 1e6:9.2f} {totals['join'] / 1e6:8.2f} "
          f"{int(totals['sleeps']):>6} {int(totals['long sleeps']):>6} {totals['asleep'] / 1e6:9.2f} "
          f"{int(totals['switches']):>6}")

    # What the owner of each chunk the join waited for was doing when the wait began.
    waits = defaultdict(lambda: [0, 0])
    for ns, e, c in by_thread.get(0, []):
        if e != "JoinWait":
            continue
        state = "not yet claimed"
        for when, what, owner in owner_state.get(c, []):
            if when <= ns:
                state = what + (" (on the join's thread)" if owner == 0 else "")
        ready = next((n for n, e2, c2 in by_thread[0] if e2 == "JoinReady" and c2 == c and n >= ns), ns)
        waits[state][0] += 1
        waits[state][1] += ready - ns
    if waits:
        print("the join waited for a chunk whose owner was:")
        for state, (count, ns) in sorted(waits.items(), key=lambda kv: -kv[1][1]):
            print(f"   {state:<40} {count:>6} times, {ns / 1e6:8.2f} ms")


def brief(events):
    """One line: the scan's time, blocking waits of the workers and of the
    join, voluntary switches, and the join's waits by what the owner of the
    chunk was doing."""
    timed = [ns for t, e, c, ns in events if e not in ("Switches", "Involuntary")]
    owner = defaultdict(list)
    sleeps = {"join": 0, "workers": 0}
    switches = 0
    join = sorted((ns, e, c) for t, e, c, ns in events if t == 0)
    for t, e, c, ns in events:
        if e in ("Claim", "Read", "SlotFree", "Scanned"):
            owner[c].append((ns, {"Claim": "reading", "Read": "slot", "SlotFree": "scanning", "Scanned": "done"}[e]))
        elif e == "Sleep":
            sleeps["join" if t == 0 else "workers"] += 1
        elif e == "Switches":
            switches += c
    waited = defaultdict(float)
    for i, (ns, e, c) in enumerate(join):
        if e != "JoinWait":
            continue
        ready = next((n for n, e2, c2 in join[i:] if e2 == "JoinReady" and c2 == c), ns)
        state = "unclaimed"
        for when, what in sorted(owner[c]):
            if when <= ns:
                state = what
        waited[state] += (ready - ns) / 1e6
    print(f"{(max(timed) - min(timed)) / 1e6:7.2f} ms  vol.cs {switches:5}  sleeps: workers {sleeps['workers']:5} "
          f"join {sleeps['join']:4}  join waited (ms) for a chunk being read {waited['reading']:6.2f}, "
          f"its owner asleep for its slot {waited['slot']:6.2f}, scanned {waited['scanning']:6.2f}")


def windows(events, width_ms):
    """Per window of time: chunks joined, the join's time per chunk joined
    (the hand-over included), blocking waits begun by the join and by the
    workers, and the chunks the join scanned itself."""
    begin = min(ns for t, e, c, ns in events if e not in ("Switches", "Involuntary"))
    width = int(width_ms * 1e6)
    rows = defaultdict(lambda: defaultdict(float))
    ready = {}
    for t, e, c, ns in sorted(events, key=lambda x: x[3]):
        if e in ("Switches", "Involuntary"):
            continue
        w = (ns - begin) // width
        if t == 0 and e == "JoinReady":
            ready[c] = ns
        elif t == 0 and e == "Joined":
            rows[w]["joined"] += 1
            rows[w]["join ns"] += ns - ready.pop(c, ns)
        elif e == "Sleep":
            rows[w]["join sleeps" if t == 0 else "worker sleeps"] += 1
        elif e == "Stall":
            rows[w]["stall"] += 1
        elif t == 0 and e == "Claim":
            rows[w]["own"] += 1
    print(f"per {width_ms} ms: {'from ms':>7} {'joined':>6} {'us/join':>7} {'join sleeps':>11} "
          f"{'worker sleeps':>13} {'scanned by join':>15}")
    for w in sorted(rows):
        r = rows[w]
        per = r["join ns"] / r["joined"] / 1e3 if r["joined"] else 0
        mark = "  <- stall" if r["stall"] else ""
        print(f"{'':11}{w * width_ms:7.1f} {int(r['joined']):>6} {per:7.2f} {int(r['join sleeps']):>11} "
              f"{int(r['worker sleeps']):>13} {int(r['own']):>15}{mark}")


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        sys.exit(__doc__)
    scans = [s for s in sections(args[0]) if s]
    for events in scans if "--all" in argv else scans[-1:]:
        if "--brief" in argv:
            brief(events)
            continue
        summarise(events)
        for a in argv:
            if a.startswith("--windows="):
                windows(events, float(a.split("=", 1)[1]))


if __name__ == "__main__":
    main(sys.argv)
