#!/bin/sh
# Regenerates kestrix.ico (48x48, 8 bpp, 256-colour table, 1-bit mask).
# Needs only python3 (standard library). Not used by the build.
set -e
cd "$(dirname "$0")"
python3 - <<'EOF'
import math, struct

S, SS = 48, 4                      # icon size, supersampling per axis
ACCENT = (0, 69, 134)

def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)

CX, CY, R_OUT, R_IN = 19.0, 19.0, 16.5, 12.5
NODES = [(19.5, 20.0), (12.0, 13.5), (26.5, 12.5), (20.5, 28.5)]
LINKS = [(0, 1), (0, 2), (0, 3), (1, 2)]

def sample(x, y):
    """Colour of the scene at (x, y), or None for background."""
    d = math.hypot(x - CX, y - CY)
    # handle: thin neck, then a thicker grip
    if seg_dist(x, y, 30.0, 30.0, 33.5, 33.5) <= 2.6 and d >= R_OUT - 0.5:
        return (0, 52, 104)
    if seg_dist(x, y, 34.5, 34.5, 43.0, 43.0) <= 3.6:
        edge = seg_dist(x, y, 33.0, 36.0, 41.5, 44.5) <= 1.2
        return (0, 40, 82) if edge else ACCENT
    if d > R_OUT:
        return None
    if d >= R_IN:                  # lens rim with a lighter inner edge
        return (45, 110, 175) if d < R_IN + 1.0 else ACCENT
    # inside the lens: network of nodes
    for i, (nx, ny) in enumerate(NODES):
        r = 3.0 if i == 0 else 2.3
        dn = math.hypot(x - nx, y - ny)
        if dn <= r:
            if i == 0:
                return (245, 166, 35) if dn < r - 0.9 else (190, 110, 10)
            return (30, 136, 229) if dn < r - 0.9 else ACCENT
    for a, b in LINKS:
        if seg_dist(x, y, *NODES[a], *NODES[b]) <= 0.75:
            return (70, 120, 170)
    # glass with a soft highlight arc at the upper left
    ang = math.degrees(math.atan2(y - CY, x - CX))
    if 9.6 <= d <= 10.9 and -170 <= ang <= -110:
        return (255, 255, 255)
    t = (x + y - (CX + CY) + 2 * R_IN) / (4 * R_IN)
    return tuple(int(round(c0 + (c1 - c0) * t))
                 for c0, c1 in zip((236, 245, 255), (196, 221, 244)))

# render: average covered subsamples, pixel is opaque if at least half covered
pix = []
for py in range(S):
    row = []
    for px in range(S):
        acc, n = [0, 0, 0], 0
        for sy in range(SS):
            for sx in range(SS):
                c = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                if c:
                    n += 1
                    acc = [a + v for a, v in zip(acc, c)]
        row.append(tuple(round(a / n) for a in acc) if n * 2 >= SS * SS else None)
    pix.append(row)

# palette: index 0 is black for transparent pixels; coarsen until it fits
shift = 0
while True:
    q = lambda c: tuple((v >> shift) << shift for v in c)
    colours = sorted({q(c) for r in pix for c in r if c})
    if len(colours) <= 255:
        break
    shift += 1
pal = [(0, 0, 0)] + colours
pal += [(0, 0, 0)] * (256 - len(pal))
index = {c: i + 1 for i, c in enumerate(colours)}

xor = b"".join(bytes(index[q(c)] if c else 0 for c in pix[y]) for y in reversed(range(S)))
and_rows = []
for y in reversed(range(S)):
    bits = 0
    for x in range(S):
        bits = (bits << 1) | (pix[y][x] is None)
    and_rows.append(bits.to_bytes(S // 8, "big") + b"\0" * (-(S // 8) % 4))
mask = b"".join(and_rows)

bmp = struct.pack("<IiiHHIIiiII", 40, S, 2 * S, 1, 8, 0, len(xor) + len(mask), 0, 0, 256, 0)
bmp += b"".join(bytes((b, g, r, 0)) for r, g, b in pal) + xor + mask
ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", S, S, 0, 0, 1, 8, len(bmp), 22)
open("kestrix.ico", "wb").write(ico + bmp)
EOF
