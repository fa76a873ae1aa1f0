#!/usr/bin/env python3
"""Compares `kelvo-play --trace` with libopenmpt's render (openmpt_render.c).

  compare_openmpt.py rows TRACE RENDER --name NAME [--rate HZ] [--allow WHAT]
  compare_openmpt.py ticks TRACE RENDER CHANNEL --name NAME [--allow WHAT]

rows: the trace's rows (a row read again at once counts once, as in the
render) must be the render's, in the same order; each must start within
1 ms plus 0.1% of its time in the render; and both must last as long,
within a tick. A trace's tick lasts 2.5 / BPM seconds at the BPM in force
when it began (the one on the line before).

ticks: on each tick both have, in order, while the two are at the same
order and row, CHANNEL's volume must be the render's, and its period within 1% or
1.5 units where the render can tell it (see openmpt_render.c). A channel
that does not play has volume 0 in both.

--allow gives an exception's figure, which the module must reach:
"rows:N" (the rows may part from row N on), "times:MS" (rows may start
up to MS milliseconds apart), "length:S" (the lengths may differ by up to
S seconds), "ticks:PERCENT" (the share of ticks that must agree). Prints
the figures and the first differences; exits 1 when a bar is missed.
"""
import sys


def options(args, names):
    found = {}
    for name in names:
        while name in args:
            i = args.index(name)
            found.setdefault(name, []).append(args[i + 1])
            del args[i:i + 2]
    return found


def read_trace(path):
    """Each tick's ORDER ROW TICK SPEED BPM and SLOT VOLUME PERIOD per
    channel (what follows them, the tick's markers, is left out)."""
    ticks = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields:
                ticks.append([int(x) for x in fields[:17]])
    return ticks


def trace_rows(ticks):
    """(order, row, start in seconds) per row, the trace's length and its
    last tick's."""
    rows = []
    time, bpm, last = 0.0, 125, 0.0
    for fields in ticks:
        order, row, tick = fields[:3]
        if tick == 0 and (not rows or rows[-1][:2] != (order, row)):
            rows.append((order, row, time))
        last = 2.5 / bpm
        time += last
        bpm = fields[4]
    return rows, time, last


def read_render(path):
    rows, ticks, end = [], [], None
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            if fields[0] == "row":
                rows.append(tuple(int(x) for x in fields[1:]))
            elif fields[0] == "tick":
                ticks.append((int(fields[1]), int(fields[2]), int(fields[3]), int(fields[4]),
                              int(fields[5]), float(fields[6])))
            elif fields[0] == "end":
                end = int(fields[1])
    return rows, ticks, end


def compare_rows(trace, render, name, rate, allow):
    ours, length, last_tick = trace_rows(read_trace(trace))
    rows, _, end = read_render(render)
    theirs = [(o, r, start / rate) for o, r, _, _, start in rows]
    their_length = end / rate
    problems, failed = [], False
    parting = next((i for i, (a, b) in enumerate(zip(ours, theirs)) if a[:2] != b[:2]),
                   None if len(ours) == len(theirs) else min(len(ours), len(theirs)))
    if parting is not None:
        problems.append("rows part at row %d: ours %s, libopenmpt %s" % (
            parting, ours[parting][:2] if parting < len(ours) else "end",
            theirs[parting][:2] if parting < len(theirs) else "end"))
        failed = failed or parting < int(allow.get("rows", len(ours) + 1))
    worst, worst_at = 0.0, None
    for a, b in list(zip(ours, theirs))[:parting]:
        off = abs(a[2] - b[2])
        if off > 0.001 + 0.001 * b[2] and off > worst:
            worst, worst_at = off, (a, b)
    if worst_at:
        a, b = worst_at
        problems.append("row %d,%d starts at %.4f s, in libopenmpt at %.4f s" % (a[0], a[1], a[2], b[2]))
        failed = failed or worst > float(allow.get("times", 0)) / 1000
    apart = abs(length - their_length)
    if apart > last_tick + 1e-9:
        problems.append("it lasts %.4f s, in libopenmpt %.4f s" % (length, their_length))
        failed = failed or apart > float(allow.get("length", 0))
    print("%s %s: %d rows, %.3f s (libopenmpt %d rows, %.3f s)" % (
        "FAIL:" if failed else "ok", name, len(ours), length, len(theirs), their_length))
    for p in problems:
        print("  " + p)
    return 1 if failed else 0


def compare_ticks(trace, render, channel, name, allow):
    ticks = read_trace(trace)
    _, theirs, _ = read_render(render)
    # The ticks in order, the n-th of ours against the n-th of the render's.
    ours = []
    for fields in ticks:
        slot, volume, period = fields[5 + 3 * channel: 8 + 3 * channel]
        ours.append((fields[0], fields[1], fields[2], volume, period))
    total = good = 0
    bad = []
    for a, b in zip(ours, theirs):
        if a[:2] != b[:2]:
            break  # the rows part; the rows check tells where
        total += 1
        va, pa = a[3], a[4]
        if pa == 0:
            va = 0  # a voice without a period stands still: no sound
        first, last, pb = b[3], b[4], b[5]
        if first != last:
            ok = va in (first, last)  # a sample ends inside the tick
        elif va == 0 or first == 0:
            ok = va == first
        elif pb < 0:
            ok = va == first  # the render cannot tell the period
        else:
            ok = va == first and (abs(pa - pb) <= 1.5 or abs(pa - pb) <= 0.01 * pa)
        if ok:
            good += 1
        else:
            bad.append((a, b))
    percent = 100.0 * good / total if total else 100.0
    bar = float(allow.get("ticks", 100))
    failed = percent < bar or total == 0
    print("%s %s channel %d: %d ticks compared, %.2f%% agree (bar %.2f%%)" % (
        "FAIL:" if failed else "ok", name, channel, total, percent, bar))
    for a, b in bad[:8]:
        print("  order %d row %d tick %d: ours volume %d period %d, libopenmpt volume %s period %.1f"
              % (a[0], a[1], a[2], a[3], a[4], b[3] if b[3] == b[4] else "%d to %d" % b[3:5], b[5]))
    return 1 if failed else 0


def main(argv):
    args = argv[1:]
    found = options(args, ["--name", "--rate", "--allow"])
    name = found.get("--name", ["?"])[0]
    rate = int(found.get("--rate", ["48000"])[0])
    allow = dict(a.split(":", 1) for a in found.get("--allow", []))
    if args[0] == "rows":
        return compare_rows(args[1], args[2], name, rate, allow)
    return compare_ticks(args[1], args[2], int(args[3]), name, allow)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
