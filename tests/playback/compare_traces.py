#!/usr/bin/env python3
"""Compares two tick traces, the player's and libxmp's, line by line.

  compare_traces.py OURS THEIRS [--name NAME] [--min-channel PERCENT]
                    [--ends-apart] [--pinned FILE] [--quiet]

Each line: ORDER ROW TICK SPEED BPM, then SLOT VOLUME PERIOD per channel.
The first five fields must agree on every tick, and both traces must have
the same ticks. Per channel, SLOT and VOLUME must be equal and PERIOD within
1.5 units or 0.6% (libxmp computes its periods, the player takes ProTracker's
tables) on at least --min-channel percent (default 99.5) of the channel-ticks.
With --ends-apart the traces may differ in length (the two players take
the song's end at different places) and only the ticks both have are
compared. With --pinned, the lines of FILE for NAME (FILE CHANNEL TICKS
SLOT VOLUME PERIOD, TICKS a comma-separated list of ticks and ranges) give
ProTracker's own values where libxmp's differ: there the channel must have
them exactly, and everywhere else in a file with such lines it must agree
with libxmp. Prints the agreement and the first differences; exits 1 when
a bar is missed.
"""
import sys


def read(path):
    with open(path) as f:
        return [line.split() for line in f if line.strip()]


def read_pinned(path, name):
    """{(tick, channel): [slot, volume, period]} of NAME's lines in PATH."""
    pinned = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 6 or fields[0].startswith("#") or fields[0] != name:
                continue
            channel = int(fields[1])
            for part in fields[2].split(","):
                first, _, last = part.partition("-")
                for t in range(int(first), int(last or first) + 1):
                    pinned[(t, channel)] = [int(x) for x in fields[3:6]]
    return pinned


def period_close(a, b):
    a, b = float(a), float(b)
    return abs(a - b) <= 1.5 or abs(a - b) <= 0.006 * max(a, b)


def main(argv):
    args = argv[1:]
    options = {"--name": None, "--min-channel": "99.5", "--pinned": None}
    for option in options:
        if option in args:
            i = args.index(option)
            options[option] = args[i + 1]
            del args[i:i + 2]
    quiet = "--quiet" in args
    ends_apart = "--ends-apart" in args
    args = [a for a in args if not a.startswith("--")]
    name = options["--name"] or args[0]
    minimum = float(options["--min-channel"])
    ours, theirs = read(args[0]), read(args[1])
    pinned = read_pinned(options["--pinned"], name) if options["--pinned"] else {}
    pinned_bad = [(t, c) for (t, c) in sorted(pinned) if t >= len(ours) or
                  [int(x) for x in ours[t][5 + 3 * c: 8 + 3 * c]] != pinned[(t, c)]]
    ticks = min(len(ours), len(theirs))
    position_bad = []
    channel_total = channel_good = 0
    channel_bad = []
    unpinned_bad = []
    for t in range(ticks):
        a, b = ours[t], theirs[t]
        if [int(x) for x in a[:5]] != [int(float(x)) for x in b[:5]]:
            position_bad.append(t)
        for c in range(4):
            sa, va, pa = a[5 + 3 * c: 8 + 3 * c]
            sb, vb, pb = b[5 + 3 * c: 8 + 3 * c]
            channel_total += 1
            if int(sa) == int(sb) and int(va) == int(vb) and period_close(pa, pb):
                channel_good += 1
            else:
                channel_bad.append((t, c))
                if pinned and (t, c) not in pinned:
                    unpinned_bad.append((t, c))
    ok = (ends_apart or len(ours) == len(theirs)) and not position_bad
    channel_percent = 100.0 * channel_good / channel_total if channel_total else 100.0
    ok = ok and channel_percent >= minimum and not pinned_bad and not unpinned_bad
    print("%s %s: %d ticks (libxmp %d), position %.2f%%, channels %.2f%% (bar %.2f%%)%s" % (
        "ok" if ok else "FAIL:", name, len(ours), len(theirs),
        100.0 * (ticks - len(position_bad)) / ticks if ticks else 100.0,
        channel_percent, minimum,
        ", %d channel-ticks held to ProTracker's values" % len(pinned) if pinned else ""))
    if not quiet and not ok:
        for t in position_bad[:5]:
            print("  tick %d position: ours %s, libxmp %s" % (t, " ".join(ours[t][:5]), " ".join(theirs[t][:5])))
        for t, c in pinned_bad[:10]:
            print("  tick %d channel %d: ours %s, ProTracker %s" % (
                t, c, " ".join(ours[t][5 + 3 * c: 8 + 3 * c]) if t < len(ours) else "none",
                " ".join(str(x) for x in pinned[(t, c)])))
        for t, c in (unpinned_bad if pinned else channel_bad)[:10]:
            print("  tick %d (%s) channel %d: ours %s, libxmp %s" % (
                t, " ".join(ours[t][:5]), c, " ".join(ours[t][5 + 3 * c: 8 + 3 * c]),
                " ".join(theirs[t][5 + 3 * c: 8 + 3 * c])))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
