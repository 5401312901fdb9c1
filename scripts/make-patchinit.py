#!/usr/bin/env python3
"""Writes data/patchinit.txt, the shipped starting template for Initialize > Part.

The file is a hex dump of three stored data-set messages: the common block
(02 00 00 00, 72 data bytes) and two tone blocks (02 00 10 00 and 02 00 12 00,
129 data bytes each). Parameters the editor knows carry the data byte of the
panel's starting position; everything else is 00H. The values below mirror
messages/parammap.cpp; tests/patchfile_test.cpp checks the committed file
against that table, so rerun this script after changing a starting position.

Usage: scripts/make-patchinit.py [output]   (default: data/patchinit.txt)
"""

import pathlib
import sys

HEADER = [0xF0, 0x41, 0x10, 0x6A, 0x12]
COMMON_DATA = 72
TONE_DATA = 129
FIELDS_PER_LINE = 16

# offset -> data byte at the panel's starting position
TONE_START = {
    0x01: 0x00, 0x02: 0x02, 0x03: 0x02, 0x04: 0x0D,  # wave "Sine Wave"
    0x2D: 0,    # LFO1 "Tri"
    0x2E: 0,    # LFO1sync "Off"
    0x2F: 100,  # LFO1rate 101
    0x35: 0,    # LFO2 "Tri"
    0x36: 0,    # LFO2sync "Off"
    0x37: 100,  # LFO2rate 101
    0x4F: 63,   # PLFO2 64
    0x50: 0,    # F "Off"
    0x51: 127,  # Fcutoff 128
    0x53: 0,    # FQ 1
    0x55: 63,   # Fdpt 64
    0x5B: 0,    # Fattack 1
    0x5D: 0,    # Fdelay 1
    0x5E: 0,    # Frelease 1
    0x61: 127,  # Fsustain 128
    0x63: 63,   # FLFO1 64
    0x6D: 7,    # Adpt 8
    0x6E: 0,    # Aattack 1
    0x70: 0,    # Adelay 1
    0x71: 0,    # Arelease 1
    0x74: 127,  # Asustain 128
    0x75: 63,   # ALFO1 64
}
COMMON_START = {
    0x33: 0,  # Mono "Poly"
    0x35: 0,  # Porta "Off"
    0x39: 0,  # Portatime 0
    0x44: 0,  # second half of the filter-type sequence: not 24dB
}


def segment(block, size, values):
    data = [0] * size
    for offset, value in values.items():
        data[offset] = value
    address = [0x02, 0x00, block, 0x00]
    checksum = (128 - sum(address + data) % 128) % 128
    return HEADER + address + data + [checksum, 0xF7]


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else \
        pathlib.Path(__file__).resolve().parent.parent / "data" / "patchinit.txt"
    # Offset 00H of the tone data switches the tone on: the filter-type
    # sequence leaves the second tone off unless 24dB LP is chosen.
    segments = [
        segment(0x00, COMMON_DATA, COMMON_START),
        segment(0x10, TONE_DATA, {**TONE_START, 0x00: 0x01}),
        segment(0x12, TONE_DATA, {**TONE_START, 0x00: 0x00}),
    ]
    assert [len(s) for s in segments] == [83, 140, 140]
    lines = []
    for seg in segments:
        for i in range(0, len(seg), FIELDS_PER_LINE):
            # Every field keeps its separator, also at a line end, so the
            # three-character stride carries on across the dropped CR LF.
            lines.append("".join(f"{b:02X} " for b in seg[i:i + FIELDS_PER_LINE]))
    out.write_bytes("".join(line + "\r\n" for line in lines).encode("ascii"))


if __name__ == "__main__":
    main()
