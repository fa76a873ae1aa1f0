#!/usr/bin/env python3
"""Generate the small demo module used by kelvo's examples and tests.

This writes an original 4-channel ProTracker ("M.K.") module: a short
A-minor tune (Am - F - C - G) played by four synthesized samples (a looped
square lead, a looped triangle bass, a pitch-falling sine kick and a decaying
noise hit used as hat and snare).  It uses the set-volume (C), set-speed /
set-tempo (F), volume-slide (A) and arpeggio (0) effects.

With --song second it writes a second, faster tune in C major over the same
samples, for programs that play two songs, which also uses tone portamento
(3) and vibrato (4).

The output is fully deterministic; the results are committed as
examples/demo.mod and examples/second.mod.

Usage: python3 tools/make_demo_mod.py [--song demo|second] OUT.mod
"""

import math
import os
import struct
import sys

# Amiga periods, note index 0..59 (5 octaves of 12 semitones).
PERIODS = [
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 169, 160, 151, 142, 134, 127, 120, 113,
    107, 101, 95, 90, 84, 80, 75, 71, 67, 63, 60, 56,
]

SEMITONE = {"C": 0, "C#": 1, "D": 2, "D#": 3, "E": 4, "F": 5, "F#": 6,
            "G": 7, "G#": 8, "A": 9, "A#": 10, "B": 11}

ROWS = 64
CHANNELS = 4

# Sample slots (1-based, contiguous).
LEAD, BASS, KICK, NOISE = 1, 2, 3, 4

# Channel roles.
CH_BASS, CH_LEAD, CH_DRUM, CH_HAT = 0, 1, 2, 3


def note(name):
    """'A2' -> note index; the digit is the octave of the period table (0..4).
    ProTracker plays octaves 1 to 3 only (notes 12..47)."""
    index = int(name[-1]) * 12 + SEMITONE[name[:-1]]
    assert 12 <= index <= 47, name
    return index


# ---------------------------------------------------------------- samples

def clamp8(x):
    return max(-128, min(127, int(round(x))))


def square_cycle(n, amp):
    return [amp if i < n // 2 else -amp for i in range(n)]


def triangle_cycle(n, amp):
    out = []
    for i in range(n):
        ph = i / n
        if ph < 0.25:
            v = ph * 4
        elif ph < 0.75:
            v = 2 - ph * 4
        else:
            v = ph * 4 - 4
        out.append(clamp8(v * amp))
    return out


def kick(n, rate):
    """Sine whose pitch falls from ~180 Hz to 50 Hz, with a fast decay."""
    out = []
    phase = 0.0
    for i in range(n):
        t = i / rate
        freq = 50.0 + 130.0 * math.exp(-t * 30.0)
        env = math.exp(-t * 20.0)
        fade = min(1.0, (n - 1 - i) / 64.0)  # end exactly at silence
        out.append(clamp8(127.0 * env * fade * math.sin(phase)))
        phase += 2.0 * math.pi * freq / rate
    return out


def noise_hit(n, tau):
    """Exponentially decaying noise from a fixed-seed 16-bit Galois LFSR."""
    state = 0xACE1
    out = []
    for i in range(n):
        lsb = state & 1
        state >>= 1
        if lsb:
            state ^= 0xB400
        v = ((state & 0xFF) - 128) / 128.0
        fade = min(1.0, (n - 1 - i) / 32.0)
        out.append(clamp8(120.0 * v * math.exp(-i / tau) * fade))
    return out


# name, data, volume, loop start (words), loop length (words)
SAMPLES = [
    ("square lead", square_cycle(32, 64), 40, 0, 16),
    ("triangle bass", triangle_cycle(64, 120), 64, 0, 32),
    ("falling sine kick", kick(1024, 8287.0), 64, 0, 1),
    ("noise hat", noise_hit(512, 120.0), 48, 0, 1),
]


# ---------------------------------------------------------------- patterns

def empty_pattern():
    # cell = [sample, note index or None, effect, param]
    return [[[0, None, 0, 0] for _ in range(CHANNELS)] for _ in range(ROWS)]


def put(pat, row, ch, sample=0, n=None, fx=0, param=0):
    cell = pat[row][ch]
    if sample or n is not None:
        cell[0] = sample
        cell[1] = note(n) if isinstance(n, str) else n
    if fx or param:
        cell[2] = fx
        cell[3] = param


BASS_ROOTS = {"Am": "A1", "F": "F1", "C": "C2", "G": "G1"}


def bass_bar(pat, bar, chord):
    base = bar * 16
    root = note(BASS_ROOTS[chord])
    for r, off in ((0, 0), (4, 0), (6, 12), (8, 0), (12, 7), (14, 12)):
        put(pat, base + r, CH_BASS, BASS, root + off)
    # short gaps: drop the volume between the pulses
    for r in (3, 11):
        put(pat, base + r, CH_BASS, fx=0xC, param=0x10)


def drums_bar(pat, bar, fill=False):
    base = bar * 16
    kicks = (0, 8, 10) if fill else (0, 8)
    for r in kicks:
        put(pat, base + r, CH_DRUM, KICK, "C2")
    for r in (4, 12):
        put(pat, base + r, CH_DRUM, NOISE, "C2", 0xC, 0x38)  # snare
    if fill:
        put(pat, base + 14, CH_DRUM, NOISE, "D2", 0xC, 0x20)
        put(pat, base + 15, CH_DRUM, NOISE, "E2", 0xC, 0x28)
    for r in range(0, 16, 2):
        vol = 0x28 if r % 4 == 0 else 0x14
        put(pat, base + r, CH_HAT, NOISE, "C3", 0xC, vol)


def melody(pat, bars):
    for bar, notes in enumerate(bars):
        for r, n, *vol in notes:
            if vol:
                put(pat, bar * 16 + r, CH_LEAD, LEAD, n, 0xC, vol[0])
            else:
                put(pat, bar * 16 + r, CH_LEAD, LEAD, n)


def backing(chords=("Am", "F", "C", "G")):
    """A new pattern with bass and drums over four chords, a fill at the end."""
    p = empty_pattern()
    for bar, chord in enumerate(chords):
        bass_bar(p, bar, chord)
        drums_bar(p, bar, fill=(bar == 3))
    return p


def pattern0():
    p = backing()
    melody(p, [
        [(0, "E3", 0x30), (4, "C3"), (8, "A2"), (12, "C3"), (14, "D3")],
        [(0, "C3", 0x30), (4, "A2"), (8, "F2"), (12, "A2"), (14, "C3")],
        [(0, "E3", 0x38), (4, "G3"), (8, "E3"), (12, "C3"), (14, "D3")],
        [(0, "D3", 0x30), (6, "B2"), (8, "G2"), (12, "B2", 0x20), (14, "D3", 0x28)],
    ])
    # speed 6 on the drum channel, tempo 125 BPM on the hat channel
    put(p, 0, CH_DRUM, fx=0xF, param=0x06)
    put(p, 0, CH_HAT, fx=0xF, param=0x7D)
    return p


def pattern1():
    p = backing()
    melody(p, [
        [(0, "A3", 0x38), (4, "G3"), (6, "E3"), (8, "C3"), (14, "E3", 0x28)],
        [(0, "F3", 0x38), (4, "E3"), (6, "C3"), (8, "A2"), (12, "C3")],
        [(0, "G3", 0x38), (4, "E3"), (6, "G3"), (8, "A3", 0x40), (12, "B3"), (14, "G3")],
        [(0, "B3", 0x38), (4, "A3"), (8, "G3"), (12, "D3", 0x30)],
    ])
    return p


def pattern2():
    """Arpeggiated chords, a slower last bar and a fade out."""
    p = empty_pattern()
    chords = (("Am", "A2", 0x37), ("F", "F2", 0x47), ("G", "G2", 0x47), ("Am", "A2", 0x37))
    for bar, (chord, lead_root, arp) in enumerate(chords):
        base = bar * 16
        last = bar == 3
        if last:
            put(p, base, CH_BASS, BASS, BASS_ROOTS[chord])
            for r in range(1, 16):
                put(p, base + r, CH_BASS, fx=0xA, param=0x01)
            put(p, base, CH_DRUM, KICK, "C2", 0xF, 0x08)  # slow down
            put(p, base, CH_HAT, NOISE, "C3", 0xC, 0x28)
        else:
            bass_bar(p, bar, chord)
            drums_bar(p, bar)
        for r in range(16):
            if r % 4 == 0 and (not last or r == 0):
                put(p, base + r, CH_LEAD, LEAD, lead_root, 0x0, arp)
            elif last:
                # hold the final note and fade it out
                put(p, base + r, CH_LEAD, fx=0xA, param=0x01)
            else:
                put(p, base + r, CH_LEAD, fx=0x0, param=arp)
    return p


# The second song, for programs that play more than one: C - G - Am - F,
# faster, with a lead that slides into its notes (3xx) and sings them out
# (4xy).

def second_pattern0():
    p = backing(("C", "G", "Am", "F"))
    melody(p, [
        [(0, "G3", 0x30), (4, "E3"), (8, "C3"), (12, "E3")],
        [(0, "D3", 0x30), (4, "B2"), (8, "G2"), (12, "B2")],
        [(0, "C3", 0x30), (4, "E3"), (8, "A3"), (12, "G3")],
        [(0, "F3", 0x30), (4, "E3"), (8, "C3"), (12, "A2")],
    ])
    for bar in range(4):
        put(p, bar * 16 + 2, CH_LEAD, fx=0x4, param=0x44)
        put(p, bar * 16 + 10, CH_LEAD, fx=0x4, param=0x44)
    put(p, 0, CH_DRUM, fx=0xF, param=0x05)  # speed 5
    put(p, 0, CH_HAT, fx=0xF, param=0x8C)   # 140 BPM
    return p


def second_pattern1():
    p = backing(("C", "G", "F", "G"))
    for bar, (start, target) in enumerate((("C3", "E3"), ("B2", "D3"),
                                           ("A2", "C3"), ("B2", "G3"))):
        base = bar * 16
        put(p, base, CH_LEAD, LEAD, start, 0xC, 0x30)
        put(p, base + 8, CH_LEAD, 0, target, 0x3, 0x08)  # slide up to it
        for r in range(9, 12):
            put(p, base + r, CH_LEAD, fx=0x3, param=0x00)
        put(p, base + 12, CH_LEAD, fx=0x4, param=0x63)
    return p


SONGS = {
    "demo": (b"kelvo demo", [pattern0(), pattern1(), pattern2()], [0, 1, 0, 2]),
    "second": (b"kelvo second", [second_pattern0(), second_pattern1()], [0, 1, 0, 1]),
}


# ---------------------------------------------------------------- writer

def encode_cell(cell):
    sample, n, fx, param = cell
    period = PERIODS[n] if n is not None else 0
    assert 0 <= sample <= 31 and 0 <= fx <= 0xF and 0 <= param <= 0xFF
    return bytes([
        (sample & 0xF0) | (period >> 8),
        period & 0xFF,
        ((sample & 0x0F) << 4) | fx,
        param,
    ])


def build(song="demo"):
    title, patterns, order = SONGS[song]
    out = bytearray()
    out += title.ljust(20, b"\0")
    for i in range(31):
        if i < len(SAMPLES):
            name, data, vol, lstart, llen = SAMPLES[i]
            assert len(data) % 2 == 0 and 0 <= vol <= 64
            assert lstart + llen <= len(data) // 2
            out += name.encode("ascii")[:22].ljust(22, b"\0")
            out += struct.pack(">HBBHH", len(data) // 2, 0, vol, lstart, llen)
        else:
            out += b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    out += bytes([len(order), 127])
    out += bytes(order + [0] * (128 - len(order)))
    out += b"M.K."
    for pat in patterns[:max(order) + 1]:
        for row in pat:
            for cell in row:
                out += encode_cell(cell)
    for _, data, _, _, _ in SAMPLES:
        out += bytes(v & 0xFF for v in data)
    return bytes(out)


def main(argv):
    song = "demo"
    if len(argv) == 4 and argv[1] == "--song" and argv[2] in SONGS:
        song = argv[2]
        argv = argv[:1] + argv[3:]
    if len(argv) != 2:
        sys.stderr.write("usage: python3 tools/make_demo_mod.py [--song demo|second] OUT.mod\n")
        return 2
    data = build(song)
    parent = os.path.dirname(argv[1])
    if parent:
        os.makedirs(parent, exist_ok=True)
    with open(argv[1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
