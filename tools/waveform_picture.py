#!/usr/bin/env python3
"""Draws the demo's waveform as kelvo-play renders it above libxmp's render.

  python3 tools/waveform_picture.py KELVO_PLAY XMP_TRACE MODULE OUT.png

KELVO_PLAY is the built kelvo-play, XMP_TRACE the test tool
tests/playback/xmp_trace.c built against libxmp. Both render MODULE at
18,157 Hz, mono, 16-bit; each column of the picture shows the lowest and
highest sample of its stretch.
"""
import array
import os
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, PANEL, GAP = 960, 160, 24
RATE = 18157


def render(command, path):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:
        data = f.read()
    pcm = array.array("h")
    pcm.frombytes(data[44:44 + (len(data) - 44) // 2 * 2])
    if sys.byteorder == "big":
        pcm.byteswap()
    return pcm


def png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main(argv):
    kelvo_play, xmp_trace, module, out = argv[1:5]
    with tempfile.TemporaryDirectory() as work:
        ours = render([kelvo_play, "--rate", str(RATE), module,
                       os.path.join(work, "ours.wav")], os.path.join(work, "ours.wav"))
        theirs = render([xmp_trace, "--rate", str(RATE), "--wav",
                         os.path.join(work, "theirs.wav"), module],
                        os.path.join(work, "theirs.wav"))
    length = min(len(ours), len(theirs))
    height = 2 * PANEL + GAP
    rows = [[255] * (3 * WIDTH) for _ in range(height)]
    colours = [(32, 96, 192), (192, 80, 32)]  # kelvo-play above, libxmp below
    for panel, (pcm, colour) in enumerate(zip((ours, theirs), colours)):
        top = panel * (PANEL + GAP)
        middle = top + PANEL // 2
        for x in range(WIDTH):
            rows[middle][3 * x:3 * x + 3] = [200, 200, 200]
            part = pcm[x * length // WIDTH:(x + 1) * length // WIDTH]
            if not part:
                continue
            low = middle - max(part) * (PANEL // 2 - 1) // 32768
            high = middle - min(part) * (PANEL // 2 - 1) // 32768
            for y in range(low, high + 1):
                rows[y][3 * x:3 * x + 3] = list(colour)
    png(out, WIDTH, height, rows)


if __name__ == "__main__":
    main(sys.argv)
