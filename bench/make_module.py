#!/usr/bin/env python3
"""Write a synthetic 4-channel MOD module ("M.K.") for benchmarking kelvo.

Usage: python3 bench/make_module.py OUT.mod [--patterns N] [--sample-bytes B]
                                            [--samples S] [--seed SEED]

  --patterns N      patterns stored, 1..255 (default 255). The order table
                    has song length 128 and its largest entry is N - 1, so the
                    converter keeps all N patterns.
  --sample-bytes B  bytes of data per sample, even, 0..131070 (default
                    131070, the largest a 16-bit length in words allows).
  --samples S       slots 1..S get data, 0..31 (default 31); the rest are empty.
  --seed SEED       PRNG seed (default 1); the same arguments always give the
                    same file.

MOD layout: 20-byte title; 31 sample headers of 30 bytes (22-byte name,
big-endian u16 length in words, u8 finetune, u8 volume, big-endian u16 loop
start, big-endian u16 loop length); byte 950 song length; 951 restart byte;
952..1079 order table; 1080..1083 signature; the patterns, 1,024 bytes each
(64 rows x 4 channels x 4-byte cells); then each sample's bytes in slot order.
"""

import argparse
import random
import struct
import sys

PERIODS = [
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 169, 160, 151, 142, 134, 127, 120, 113,
    107, 101, 95, 90, 84, 80, 75, 71, 67, 63, 60, 56,
]

SLOTS = 31
SONG_LENGTH = 128
PATTERN_CELLS = 64 * 4
MAX_SAMPLE_BYTES = 2 * 0xFFFF


def order_table(patterns):
    """128 entries that run through every pattern; the last is patterns - 1."""
    if patterns <= SONG_LENGTH:
        return [i % patterns for i in range(SONG_LENGTH)]
    # More patterns than positions: spread the positions over the range, so
    # the largest entry (and with it the stored pattern count) is reached.
    return [i * (patterns - 1) // (SONG_LENGTH - 1) for i in range(SONG_LENGTH)]


def cell(rng, samples):
    """One stored cell: roughly what a tracker writes, notes, gaps, effects."""
    roll = rng.random()
    if roll < 0.35:
        return b"\0\0\0\0"  # empty cell, the commonest in real modules
    period = 0 if roll < 0.45 else rng.choice(PERIODS)
    # A period a little off the table, as some trackers store.
    if period and rng.random() < 0.1:
        period += rng.randint(-3, 3)
    sample = rng.randint(1, samples) if samples and period else 0
    if rng.random() < 0.5:
        effect, param = 0, 0
    else:
        effect = rng.choice([0x0, 0x1, 0x2, 0x3, 0x4, 0xA, 0xC, 0xE, 0xF])
        param = rng.randint(0, 255)
    return bytes((
        (sample & 0xF0) | (period >> 8),
        period & 0xFF,
        (sample & 0x0F) << 4 | effect,
        param,
    ))


def sample_bytes(rng, count):
    """`count` sample bytes, every value 0..255 about equally often."""
    return rng.getrandbits(8 * count).to_bytes(count, "little") if count else b""


def build(patterns, sample_count, per_sample, seed):
    rng = random.Random(seed)
    out = bytearray()
    out += b"kelvo bench".ljust(20, b"\0")
    for slot in range(SLOTS):
        name = ("bench sample %02d" % (slot + 1)).encode().ljust(22, b"\0")
        if slot < sample_count and per_sample:
            words = per_sample // 2
            finetune = rng.randint(0, 15)
            volume = rng.randint(0, 64)
            if rng.random() < 0.5:
                loop_start, loop_length = 0, 1  # no loop
            else:
                loop_start = rng.randint(0, words // 2)
                loop_length = max(1, words - loop_start)
        else:
            words = finetune = volume = loop_start = 0
            loop_length = 1
        out += name + struct.pack(">HBBHH", words, finetune, volume,
                                  loop_start, loop_length)
    out += bytes((SONG_LENGTH, 127))
    out += bytes(order_table(patterns))
    out += b"M.K."
    assert len(out) == 1084
    for _ in range(patterns * PATTERN_CELLS):
        out += cell(rng, sample_count if per_sample else 0)
    for slot in range(SLOTS):
        if slot < sample_count and per_sample:
            out += sample_bytes(rng, per_sample)
    return bytes(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--patterns", type=int, default=255)
    parser.add_argument("--sample-bytes", type=int, default=MAX_SAMPLE_BYTES)
    parser.add_argument("--samples", type=int, default=SLOTS)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    if not 1 <= args.patterns <= 255:
        parser.error("--patterns must be 1..255")
    if args.sample_bytes % 2 or not 0 <= args.sample_bytes <= MAX_SAMPLE_BYTES:
        parser.error("--sample-bytes must be even, 0..%d" % MAX_SAMPLE_BYTES)
    if not 0 <= args.samples <= SLOTS:
        parser.error("--samples must be 0..31")
    data = build(args.patterns, args.samples, args.sample_bytes, args.seed)
    with open(args.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
