#!/usr/bin/env python3
"""Pixel checks of window pictures (8-bit RGBA PNG files, as window_shot writes them), for the window
tests: the page itself cannot be asked from there.
Usage: pixels.py brightness|bar-rows|differing|ink-differing PICTURE [ARGS...]"""
import struct, sys, zlib

def read_png(path):
    """The rows of an 8-bit RGBA PNG (what window_shot writes), each as bytes."""
    data = open(path, "rb").read()
    pos, packed, width, height = 8, b"", 0, 0
    while pos < len(data):
        (size,) = struct.unpack(">I", data[pos : pos + 4])
        kind, body = data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + size]
        pos += 12 + size
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            packed += body
    raw, stride, rows, above = zlib.decompress(packed), width * 4, [], bytearray(width * 4)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1 : start + 1 + stride])
        if kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, above))
        elif kind == 1:
            for i in range(4, stride):
                line[i] = (line[i] + line[i - 4]) & 255
        elif kind in (3, 4):
            for i in range(stride):
                left = line[i - 4] if i >= 4 else 0
                up, corner = above[i], (above[i - 4] if i >= 4 else 0)
                if kind == 3:
                    line[i] = (line[i] + (left + up) // 2) & 255
                else:
                    guess = left + up - corner
                    near = min((abs(guess - left), 0, left), (abs(guess - up), 1, up), (abs(guess - corner), 2, corner))
                    line[i] = (line[i] + near[2]) & 255
        rows.append(bytes(line))
        above = line
    return width, height, rows

def pixels(rows, box):
    x0, y0, x1, y1 = box
    return [[row[x * 4 : x * 4 + 3] for x in range(x0, x1)] for row in rows[y0:y1]]

command, path, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
width, height, rows = read_png(path)
if command == "brightness":
    # The mean brightness (0-255) of the whole window.
    step = 7
    values = [sum(row[x * 4 : x * 4 + 3]) / 3 for row in rows[::step] for x in range(0, width, step)]
    print(round(sum(values) / len(values)))
elif command == "bar-rows":
    # The rows of the box that hold a bar: 240 px side by side in a colour other than the box's commonest
    # one (its background), as a line of full blocks draws them and no line of text does.
    box = tuple(int(value) for value in rest[:4])
    area = pixels(rows, box)
    counts = {}
    for line in area:
        for colour in line:
            counts[colour] = counts.get(colour, 0) + 1
    background = max(counts, key=counts.get)
    width, barred = 240, 0
    for line in area:
        marks = [colour != background for colour in line]
        inked = best = sum(marks[:width])
        for i in range(width, len(marks)):
            inked += marks[i] - marks[i - width]
            best = max(best, inked)
        barred += best >= width * 0.9
    print(barred)
elif command == "differing":
    # The share (in thousandths) of the box's pixels that differ between this picture and another.
    other, box = rest[0], tuple(int(value) for value in rest[1:5])
    _, _, other_rows = read_png(other)
    mine, theirs = pixels(rows, box), pixels(other_rows, box)
    total = sum(len(line) for line in mine)
    changed = sum(a != b for line_a, line_b in zip(mine, theirs) for a, b in zip(line_a, line_b))
    print(changed * 1000 // total)
elif command == "ink-differing":
    # The same for the ink alone: in each picture, the pixels other than the box's commonest colour, so
    # that a row drawn on another background (a selection) with the same text matches.
    other, box = rest[0], tuple(int(value) for value in rest[1:5])
    _, _, other_rows = read_png(other)
    def ink(area):
        counts = {}
        for line in area:
            for colour in line:
                counts[colour] = counts.get(colour, 0) + 1
        background = max(counts, key=counts.get)
        return [[colour != background for colour in line] for line in area]
    mine, theirs = ink(pixels(rows, box)), ink(pixels(other_rows, box))
    total = sum(len(line) for line in mine)
    changed = sum(a != b for line_a, line_b in zip(mine, theirs) for a, b in zip(line_a, line_b))
    print(changed * 1000 // total)
