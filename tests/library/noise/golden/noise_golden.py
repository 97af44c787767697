#!/usr/bin/env python3
"""Golden values of the eight scalar gradient-noise functions, for the C++ tests to compare.

Written on its own from the noise definitions, sharing no code with the C++ module: Python
computes in double precision, and f32() rounds to single precision wherever the definitions work
in single precision (a double result of +, -, * rounded once to single equals the single-precision
operation). Run it and redirect its output to noise_golden.inc beside it.
"""
import math
import struct

PERM = [151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30,
        69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94,
        252, 219, 203, 117, 35, 11, 32, 57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171,
        168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122, 60,
        211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63, 161, 1,
        216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86,
        164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118,
        126, 255, 82, 85, 212, 207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170,
        213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9, 129, 22, 39,
        253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228, 251, 34,
        242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49,
        192, 214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254,
        138, 236, 205, 93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180]
P = PERM + PERM


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def fade(t):
    return t * t * t * (t * (t * 6 - 15) + 10)


def lerp(t, a, b):
    return a + t * (b - a)


def g1(h, x):
    g = float(1 + (h & 7))
    return -g * x if h & 8 else g * x


def g3(h, x, y, z):
    b = h & 15
    u = x if b < 8 else y
    if b < 4:
        v = y
    elif b in (12, 14):
        v = x
    else:
        v = z
    return (-u if h & 1 else u) + (-v if h & 2 else v)


def g4perlin(h, x, y, z, w):
    b = h & 31
    s = b // 8
    if s == 1:
        a, c, d = w, x, y
    elif s == 2:
        a, c, d = z, w, x
    else:
        a, c, d = y, z, w
    return (a if h & 4 else -a) + (c if h & 2 else -c) + (d if h & 1 else -d)


def g2simplex(h, x, y):
    b = h & 7
    u, v = (x, y) if b < 4 else (y, x)
    return (-u if h & 1 else u) + (-2 * v if h & 2 else 2 * v)


def g4simplex(h, x, y, z, t):
    b = h & 31
    u = x if b < 24 else y
    v = y if b < 16 else z
    w = z if b < 8 else t
    return f32(f32((-u if h & 1 else u) + (-v if h & 2 else v)) + (-w if h & 4 else w))


def perlin_nd(coords, grad, single_input):
    """Perlin noise of any dimension: cells hashed by nested lookups, lerped axis by axis."""
    if single_input:
        coords = [f32(c) for c in coords]
        cells = [f32(math.floor(c)) for c in coords]
    else:
        cells = [math.floor(c) for c in coords]
    idx = [int(c) & 255 for c in cells]
    frac = [c - f for c, f in zip(coords, cells)]
    dim = len(coords)

    def corner_hash(offsets):
        h = P[idx[0] + offsets[0]]
        for a in range(1, dim):
            h = P[h + idx[a] + offsets[a]]
        if dim <= 2:
            h = P[h]  # 1-D and 2-D hashes end with one more lookup
        return h

    def value(offsets):
        d = [frac[a] - offsets[a] for a in range(dim)]
        return grad(corner_hash(offsets), *d)

    def interpolate(axis, fixed):
        # Interpolates over the axes from `axis` down to 0, the higher axes fixed.
        if axis < 0:
            return value(fixed)
        lo = interpolate(axis - 1, fixed[:axis] + [0] + fixed[axis + 1:])
        hi = interpolate(axis - 1, fixed[:axis] + [1] + fixed[axis + 1:])
        return lerp(fade(frac[axis]), lo, hi)

    return interpolate(dim - 1, [0] * dim)


def perlin1(x):
    return perlin_nd([x], g1, False) * 0.25


def perlin2(x, y):
    return perlin_nd([x, y], lambda h, a, b: g3(h, a, b, 0.0), True)


def perlin3(x, y, z):
    return perlin_nd([x, y, z], g3, True)


def perlin4(x, y, z, w):
    return perlin_nd([x, y, z, w], g4perlin, True)


def simplex1(x):
    i0 = math.floor(x)
    x0 = x - i0
    x1 = x0 - 1
    total = 0.0
    for i, d in ((i0, x0), (i0 + 1, x1)):
        r = f32(1 - d * d)
        r4 = f32(f32(r * r) * f32(r * r))
        total += r4 * g1(P[i & 255], d)
    return f32(0.395) * total


def simplex2(x, y):
    x, y = f32(x), f32(y)
    F, G = 0.366025403, 0.211324865
    s = (x + y) * F
    i, j = math.floor(x + s), math.floor(y + s)
    t = (i + j) * G
    x0, y0 = x - (i - t), y - (j - t)
    i1, j1 = (1, 0) if x0 > y0 else (0, 1)
    pts = [(x0, y0, 0, 0), (x0 - i1 + G, y0 - j1 + G, i1, j1),
           (x0 - 1 + 0.42264973, y0 - 1 + 0.42264973, 1, 1)]
    ii, jj = i & 255, j & 255
    total = 0.0
    for px, py, a, b in pts:
        h = P[ii + a + P[jj + b]]
        r = 0.5 - px * px - py * py
        if r >= 0:
            total += (r * r) * (r * r) * g2simplex(h, px, py)
    return 46 * total


def simplex3(x, y, z):
    x, y, z = f32(x), f32(y), f32(z)
    F, G = 0.333333333, 0.166666667
    s = (x + y + z) * F
    i, j, k = math.floor(x + s), math.floor(y + s), math.floor(z + s)
    t = (i + j + k) * G
    x0, y0, z0 = x - (i - t), y - (j - t), z - (k - t)
    # The two middle corners follow from ranking x0, y0, z0 (ties as the definition's table says).
    if x0 >= y0:
        if y0 >= z0:
            c1, c2 = (1, 0, 0), (1, 1, 0)
        elif x0 >= z0:
            c1, c2 = (1, 0, 0), (1, 0, 1)
        else:
            c1, c2 = (0, 0, 1), (1, 0, 1)
    else:
        if y0 < z0:
            c1, c2 = (0, 0, 1), (0, 1, 1)
        elif x0 < z0:
            c1, c2 = (0, 1, 0), (0, 1, 1)
        else:
            c1, c2 = (0, 1, 0), (1, 1, 0)
    base = (x0, y0, z0)
    corners = [((0, 0, 0), [b for b in base]),
               (c1, [base[a] - c1[a] + G for a in range(3)]),
               (c2, [base[a] - c2[a] + 0.333333334 for a in range(3)]),
               ((1, 1, 1), [base[a] - 1 + 0.500000001 for a in range(3)])]
    ii, jj, kk = i & 255, j & 255, k & 255
    total = 0.0
    for off, (px, py, pz) in corners:
        h = P[ii + off[0] + P[jj + off[1] + P[kk + off[2]]]]
        r = f32(0.6) - px * px - py * py - pz * pz
        if r >= 0:
            total += (r * r) * (r * r) * g3(h, px, py, pz)
    return 32 * total


def simplex4(x, y, z, w):
    v = [f32(x), f32(y), f32(z), f32(w)]
    F, G = f32(0.309017), f32(0.1381966)
    s = f32(f32(f32(f32(v[0] + v[1]) + v[2]) + v[3]) * F)
    cells = [math.floor(f32(c + s)) for c in v]
    t = f32(f32(sum(cells)) * G)
    d0 = [f32(v[a] - f32(cells[a] - t)) for a in range(4)]
    # Rank of each coordinate = how many of the others it is strictly greater than, where a lost
    # comparison goes to the later coordinate of the pair.
    rank = [0, 0, 0, 0]
    for a in range(4):
        for b in range(a + 1, 4):
            if d0[a] > d0[b]:
                rank[a] += 1
            else:
                rank[b] += 1
    offsets = [[0] * 4,
               [1 if r >= 3 else 0 for r in rank],
               [1 if r >= 2 else 0 for r in rank],
               [1 if r >= 1 else 0 for r in rank],
               [1] * 4]
    adds = [0.0, G, f32(0.2763932), f32(0.41458982), f32(0.5527864)]
    idx = [c & 255 for c in cells]
    total = f32(0.0)
    for n in range(5):
        off = offsets[n]
        p = [f32(f32(d0[a] - off[a]) + adds[n]) if n else d0[a] for a in range(4)]
        h = P[idx[0] + off[0] + P[idx[1] + off[1] + P[idx[2] + off[2] + P[idx[3] + off[3]]]]]
        r = f32(0.6)
        for c in p:
            r = f32(r - f32(c * c))
        if r < 0:
            contrib = f32(0.0)
        else:
            r2 = f32(r * r)
            contrib = f32(f32(r2 * r2) * g4simplex(h, *p))
        total = f32(total + contrib)
    return f32(f32(27.0) * total)


POINTS = [
    (0.25, 0.5, 0.75, 1.0),
    (1.5, -2.25, 3.125, -0.875),
    (-7.3, 4.1, 0.6, 2.9),
    (12.34, 56.78, -9.01, 3.21),
    (100.1, -200.2, 50.05, 0.333),
    (-0.01, 0.02, -0.03, 0.04),
    (255.9, 0.1, 128.5, 64.25),
    (3.7, 3.7, 3.7, 3.7),
    (-31.41, 27.18, -16.18, 14.14),
    (1000.77, -1234.5, 777.125, -42.42),
]

FUNCTIONS = [
    ("perlin1d", lambda p: perlin1(p[0])),
    ("perlin2d", lambda p: perlin2(p[0], p[1])),
    ("perlin3d", lambda p: perlin3(p[0], p[1], p[2])),
    ("perlin4d", lambda p: perlin4(*p)),
    ("simplex1d", lambda p: simplex1(p[0])),
    ("simplex2d", lambda p: simplex2(p[0], p[1])),
    ("simplex3d", lambda p: simplex3(p[0], p[1], p[2])),
    ("simplex4d", lambda p: simplex4(*p)),
]

if __name__ == "__main__":
    print("// Generated by noise_golden.py: {function, x, y, z, w, expected}.")
    for name, fn in FUNCTIONS:
        for p in POINTS:
            print('{"%s", %r, %r, %r, %r, %s},' % (name, p[0], p[1], p[2], p[3], float.hex(fn(p))))
