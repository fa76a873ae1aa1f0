#!/usr/bin/env python3
"""Compares the loudness envelopes of two 16-bit mono WAV renders.

  loudness.py OURS.wav THEIRS.wav [--name NAME] [--min-r R]

The envelope is the RMS of each 20 ms window, over the length both renders
have. Prints Pearson's r; exits 1 when it is below --min-r (default 0.95).
"""
import array
import math
import sys


def samples(path):
    with open(path, "rb") as f:
        data = f.read()
    rate = int.from_bytes(data[24:28], "little")
    pcm = array.array("h")
    pcm.frombytes(data[44:44 + (len(data) - 44) // 2 * 2])
    if sys.byteorder == "big":
        pcm.byteswap()
    return rate, pcm


def envelope(pcm, window, windows):
    out = []
    for w in range(windows):
        part = pcm[w * window:(w + 1) * window]
        out.append(math.sqrt(sum(x * x for x in part) / window))
    return out


def pearson(a, b):
    n = len(a)
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    if saa == 0 or sbb == 0:
        return 1.0 if saa == sbb else 0.0
    return sab / math.sqrt(saa * sbb)


def main(argv):
    args = argv[1:]
    name, minimum = args[0], 0.95
    if "--name" in args:
        i = args.index("--name")
        name = args[i + 1]
        del args[i:i + 2]
    if "--min-r" in args:
        i = args.index("--min-r")
        minimum = float(args[i + 1])
        del args[i:i + 2]
    rate, ours = samples(args[0])
    theirs_rate, theirs = samples(args[1])
    if rate != theirs_rate:
        print("%s: rates differ: %d and %d" % (name, rate, theirs_rate))
        return 1
    window = rate // 50
    windows = min(len(ours), len(theirs)) // window
    if windows < 2:
        print("%s: too short to compare" % name)
        return 1
    r = pearson(envelope(ours, window, windows), envelope(theirs, window, windows))
    print("%s %s: loudness r = %.4f over %d windows of 20 ms" % (
        "ok" if r >= minimum else "FAIL:", name, r, windows))
    return 0 if r >= minimum else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
