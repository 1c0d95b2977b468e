"""The test pattern as the server draws it, and how far a client's picture is from it."""
import functools

SEED = 12345678
M32 = 0xFFFFFFFF
CELLS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0),
         (255, 0, 255), (0, 255, 255), (128, 128, 128), (255, 128, 0)]


def xorshift(n):
    n ^= (n << 13) & M32
    n ^= n >> 17
    n ^= (n << 5) & M32
    return n


def noise(n):
    return (n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF)


def checker_level(x, y, p):
    """The moving checkerboard under the pattern at phase p: 50 or 200 in each channel."""
    return 50 if (((p + x) % 64 < 32) == ((p + y) % 64 < 32)) else 200


def pattern_pixel(x, y, w, h, p):
    """The pattern's colour at phase p; with p None, None where the checkerboard shows."""
    colour = None if p is None else (checker_level(x, y, p),) * 3
    if not (x % 80 < 10 or x % 80 > 69 or y % 80 < 10 or y % 80 > 69):
        colour = CELLS[(x // 80 + (y // 80) * ((w + 79) // 80)) % 8]
    if x < 256 and y < 32:
        v = (x // 8) * 255 // 31
        colour = [(v, v, v), (v, 0, 0), (0, v, 0), (0, 0, v)][y // 8]
    if ((x // 16) % 5 * 3 + (y // 16) % 7 * 5) % 11 == 0:
        colour = noise(xorshift(SEED ^ (((x + y * w) * 0x9E3779B1) & M32)))
    t = (x + y) % 48
    if 100 < y < h - 100 and t > 39:
        n = xorshift(((t * 1664525) & M32) ^ SEED)
        colour = ((n & 0x7F) + 100, ((n >> 8) & 0x7F) + 50, ((n >> 16) & 0x3F) + 150)
    a = (y // 12) % 11
    b = (x // 12) % 13
    if (a * 11 + b * 7) % 17 == 3 and 2 <= x % 12 <= 9 and 2 <= y % 12 <= 9:
        colour = noise(xorshift(SEED ^ ((a * 1103515245 - b * 291350072) & M32)))
    if y % 37 == 0 and 50 < x < w - 50:
        colour = noise(xorshift(((y * 48271) & M32) ^ SEED))
    if x % 41 == 0 and 50 < y < h - 50:
        colour = noise(xorshift(((x * 16807) & M32) ^ SEED))
    return colour


@functools.lru_cache(maxsize=None)
def pattern_layer(w, h):
    """The pattern's pixels that every phase shares, row by row, with None where the checkerboard shows."""
    return [[pattern_pixel(x, y, w, h, None) for x in range(w)] for y in range(h)]


def luma(rgb):
    """The gray level the server gives a colour."""
    return (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8


def gray_phases(levels, x, y, w, h, width, height):
    """The phases at which a tile's gray levels are exactly the pattern's gray ([] when none is)."""
    layer = pattern_layer(width, height)
    moving = []
    for r in range(h):
        row = layer[y + r]
        for c in range(w):
            level = levels[r * w + c]
            colour = row[x + c]
            if colour is None:
                moving.append((x + c, y + r, level))
            elif level != luma(colour):
                return []
    return [p for p in range(64) if all(checker_level(cx, cy, p) == level for cx, cy, level in moving)]


def pattern_error(samples, components, x, y, w, h, width, height):
    """The mean absolute error of a decoded tile (RGB, or gray levels when components is 1) against the
    pattern's pixels that every phase shares; None when the tile shows none of them."""
    layer = pattern_layer(width, height)
    total = count = 0
    for r in range(h):
        row = layer[y + r]
        at = r * w * components
        for c in range(w):
            colour = row[x + c]
            if colour is None:
                continue
            if components == 1:
                total += abs(samples[at + c] - luma(colour))
            else:
                s = at + c * 3
                total += abs(samples[s] - colour[0]) + abs(samples[s + 1] - colour[1]) + abs(samples[s + 2] - colour[2])
            count += components
    return total / count if count else None


def identity(rgb):
    return rgb


def find_phase(client, colour_filter):
    """The checkerboard phases whose pictures match a sample of a client's picture (anything with a
    width, a height and rgb(x, y))."""
    w, h = client.width, client.height
    sample = [(x, y) for y in range(3, h, 17) for x in range(5, w, 19)]
    return [p for p in range(64)
            if all(client.rgb(x, y) == colour_filter(pattern_pixel(x, y, w, h, p)) for x, y in sample)]


def mismatches(client, colour_filter, phase):
    w, h = client.width, client.height
    layer = pattern_layer(w, h)
    bad = []
    for y in range(h):
        row = layer[y]
        for x in range(w):
            # The layer holds what every phase shares; where it shows the checkerboard, the phase's.
            want = colour_filter(row[x] or (checker_level(x, y, phase),) * 3)
            if client.rgb(x, y) != want:
                bad.append((x, y, client.rgb(x, y), want))
                if len(bad) >= 5:
                    return bad
    return bad


def picture_mismatches(client, colour_filter):
    """Where the picture differs from the filtered pattern at its best-matching phase; [] when it is
    exactly one step of the pattern."""
    candidates = find_phase(client, colour_filter)
    if not candidates:
        return ["no phase of the pattern matches"]
    worst = None
    for p in candidates:
        bad = mismatches(client, colour_filter, p)
        if not bad:
            return []
        worst = worst or bad
    return worst
