#!/usr/bin/env python3
"""Makes the program's pictures: the 800 x 106 banner (a landscape, sky over open land, no
lettering) as a progressive JPEG with three components, and the window icon at 16, 24, 32 and
48 pixels as PNG files.

Needs only Python 3 and cjpeg (Debian's libjpeg-turbo-progs). Run from this folder:
    python3 make_assets.py
The output is deterministic (fixed seed), so the committed files can be made again.
"""
import math
import os
import random
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(1961)


def smooth_noise(width, octaves, seed):
    """1-D value noise in [0, 1] for a ridge line."""
    r = random.Random(seed)
    result = [0.0] * width
    amp_total = 0.0
    for o in range(octaves):
        step = max(2, width >> (o + 2))
        pts = [r.random() for _ in range(width // step + 3)]
        amp = 0.5 ** o
        amp_total += amp
        for x in range(width):
            i, f = divmod(x / step, 1.0)
            i = int(i)
            t = f * f * (3 - 2 * f)
            result[x] += amp * (pts[i] * (1 - t) + pts[i + 1] * t)
    return [v / amp_total for v in result]


def mix(a, b, t):
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


def banner(width=800, height=106):
    px = [[(0, 0, 0)] * width for _ in range(height)]
    sun_x, sun_y = 610, 30
    far = smooth_noise(width, 4, 7)
    near = smooth_noise(width, 5, 11)
    cloud_seed = [(rng.uniform(0, width), rng.uniform(8, 45), rng.uniform(30, 90), rng.uniform(5, 11))
                  for _ in range(9)]
    for y in range(height):
        for x in range(width):
            # Sky: deep blue at the top, pale towards the horizon, warm near the sun.
            t = y / 70.0
            c = mix((52, 104, 178), (196, 222, 240), min(1.0, t))
            d = math.hypot(x - sun_x, (y - sun_y) * 1.4)
            glow = max(0.0, 1.0 - d / 140.0) ** 2
            c = mix(c, (255, 240, 200), glow * 0.8)
            if d < 11:
                c = (255, 250, 228)
            for cx, cy, rx, ry in cloud_seed:
                e = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
                if e < 1.0:
                    c = mix(c, (246, 248, 252), (1.0 - e) ** 1.5 * 0.85)
            # Far hills, hazy blue-green.
            far_top = 62 + far[x] * 18
            if y > far_top:
                c = mix((112, 140, 128), (92, 124, 104), min(1.0, (y - far_top) / 20))
            # Near land: fields of grass and ripe crops.
            near_top = 76 + near[x] * 14
            if y > near_top:
                depth = (y - near_top) / (height - near_top + 1)
                field = (math.sin(x / 37.0 + y / 9.0) > 0.6)
                base = (176, 160, 74) if field else (86, 132, 52)
                c = mix(base, (54, 92, 34), depth * 0.7)
                c = tuple(v + rng.uniform(-6, 6) for v in c)
            px[y][x] = tuple(max(0, min(255, int(v))) for v in c)
    return px


def write_ppm(path, px):
    h, w = len(px), len(px[0])
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(bytes(v for row in px for p in row for v in p))


def write_png(path, px):
    h, w = len(px), len(px[0])
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def icon(size):
    """A page with lines, some struck through by a funnel-blue band: filtering lines."""
    px = [[(0, 0, 0, 0)] * size for _ in range(size)]
    m = max(1, size // 8)
    for y in range(m, size - m):
        for x in range(m + size // 16, size - m - size // 16):
            px[y][x] = (250, 250, 246, 255)
    for y in range(m, size - m):  # border
        for x in (m + size // 16, size - m - size // 16 - 1):
            px[y][x] = (70, 80, 90, 255)
    for x in range(m + size // 16, size - m - size // 16):
        px[m][x] = px[size - m - 1][x] = (70, 80, 90, 255)
    step = max(2, size // 8)
    row = 0
    for y in range(m + step, size - m - 1, step):
        kept = row % 2 == 0
        colour = (40, 120, 200, 255) if kept else (200, 60, 50, 255)
        for x in range(m + size // 16 + 2, size - m - size // 16 - 2):
            px[y][x] = colour
        row += 1
    return px


def main():
    ppm = os.path.join(HERE, "banner.ppm")
    write_ppm(ppm, banner())
    subprocess.run(["cjpeg", "-progressive", "-quality", "88", "-optimize",
                    "-outfile", os.path.join(HERE, "banner.jpg"), ppm], check=True)
    os.remove(ppm)
    for size in (16, 24, 32, 48):
        write_png(os.path.join(HERE, "culvane-%d.png" % size), icon(size))


if __name__ == "__main__":
    main()
