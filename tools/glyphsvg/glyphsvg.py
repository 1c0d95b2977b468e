#!/usr/bin/env python3
"""Writes the tray's glyph outlines, tray/ui/glyph/<code>.svg, from the drawings below.

Usage: python3 tools/glyphsvg/glyphsvg.py [output folder]   (default: tray/ui/glyph)

Each glyph is drawn on a 2048-unit square, y growing downwards, from a few shapes: filled parts
wind one way and holes the other, so one path with the nonzero rule carries the whole glyph.
The files keep the view box of a 2048-unit em with its baseline at the bottom (y from -2048 to 0).
"""
import math
import os
import sys

EM = 2048
STROKE = 150     # a line at 16 pixels is a little over one pixel wide
# The window buttons' marks fill their em but its outermost pixel at 16 pixels (128 units), as every
# outline keeps clear of it: drawn at the caption's 10 pixels they are 8 to 9 pixels across, with
# lines one pixel wide on the pixel grid of that size.
CHROME = 205
EDGE = 144


def area(points):
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1])) / 2


def oriented(points, hole=False):
    """Filled parts have positive area in y-down coordinates, holes negative."""
    if (area(points) < 0) != hole:
        points = list(reversed(points))
    return points


class Glyph:
    def __init__(self):
        self.parts = []

    def polygon(self, points, hole=False):
        self.parts.append(oriented([(float(x), float(y)) for x, y in points], hole))

    def rect(self, x, y, w, h, hole=False):
        self.polygon([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], hole)

    def circle(self, cx, cy, r, hole=False, steps=64):
        self.polygon([(cx + r * math.cos(2 * math.pi * i / steps), cy + r * math.sin(2 * math.pi * i / steps))
                      for i in range(steps)], hole)

    def ring(self, cx, cy, outer, inner):
        self.circle(cx, cy, outer)
        self.circle(cx, cy, inner, hole=True)

    def frame(self, x, y, w, h, width):
        """A rectangular outline: the rectangle with its inside cut out."""
        self.rect(x, y, w, h)
        self.rect(x + width, y + width, w - 2 * width, h - 2 * width, hole=True)

    def line(self, x0, y0, x1, y1, width=STROKE, caps=True):
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy)
        nx, ny = -dy / length * width / 2, dx / length * width / 2
        self.polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)])
        if caps:
            self.circle(x0, y0, width / 2, steps=24)
            self.circle(x1, y1, width / 2, steps=24)

    def polyline(self, points, width=STROKE):
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            self.line(x0, y0, x1, y1, width)

    def arc(self, cx, cy, r, start, end, width=STROKE, caps=True, steps=48):
        """A stroked arc from start to end degrees (0 east, 90 south)."""
        angles = [math.radians(start + (end - start) * i / steps) for i in range(steps + 1)]
        outer = [(cx + (r + width / 2) * math.cos(a), cy + (r + width / 2) * math.sin(a)) for a in angles]
        inner = [(cx + (r - width / 2) * math.cos(a), cy + (r - width / 2) * math.sin(a)) for a in angles]
        self.polygon(outer + list(reversed(inner)))
        if caps:
            for a in (angles[0], angles[-1]):
                self.circle(cx + r * math.cos(a), cy + r * math.sin(a), width / 2, steps=24)

    def path(self):
        out = []
        for points in self.parts:
            head, *rest = points
            out.append('M%d %d' % (round(head[0]), round(head[1] - EM)))
            out.extend('L%d %d' % (round(x), round(y - EM)) for x, y in rest)
            out.append('Z')
        return ' '.join(out)


def brightness(g):
    g.circle(1024, 1024, 330)
    for i in range(8):
        a = math.radians(45 * i)
        g.line(1024 + 560 * math.cos(a), 1024 + 560 * math.sin(a), 1024 + 800 * math.cos(a),
               1024 + 800 * math.sin(a), 170)


def setting(g):
    g.ring(1024, 1024, 600, 260)
    for i in range(8):
        a = math.radians(45 * i + 22.5)
        ux, uy = math.cos(a), math.sin(a)
        vx, vy = -uy, ux
        half = 150
        g.polygon([(1024 + 480 * ux + half * vx, 1024 + 480 * uy + half * vy),
                   (1024 + 860 * ux + 0.8 * half * vx, 1024 + 860 * uy + 0.8 * half * vy),
                   (1024 + 860 * ux - 0.8 * half * vx, 1024 + 860 * uy - 0.8 * half * vy),
                   (1024 + 480 * ux - half * vx, 1024 + 480 * uy - half * vy)])


def keyboard(g):
    g.frame(180, 500, 1688, 1048, STROKE)
    for row, y in enumerate((720, 940)):
        for col in range(6 - row):
            g.rect(420 + row * 120 + col * 220, y, 130, 130)
    g.rect(600, 1180, 848, 130)


def chevron_right(g):
    g.polyline([(760, 380), (1400, 1024), (760, 1668)], 170)


def color(g):
    # A painter's palette: an outline with a thumb hole and four wells of paint.
    g.ring(1024, 1024, 840, 690)
    g.ring(1340, 1340, 230, 90)
    for cx, cy in ((640, 900), (900, 600), (1280, 640), (700, 1300)):
        g.circle(cx, cy, 130)


def warning(g):
    top, left, right = (1024, 200), (160, 1800), (1888, 1800)
    g.polygon([top, right, left])
    g.polygon([(1024, 470), (1650, 1640), (398, 1640)], hole=True)
    g.line(1024, 800, 1024, 1250, 160)
    g.circle(1024, 1460, 100)


def power_button(g):
    g.arc(1024, 1100, 680, -55, 235, 170)
    g.line(1024, 280, 1024, 980, 170)


def monitor(g):
    g.frame(180, 300, 1688, 1100, STROKE)
    g.rect(949, 1400, 150, 260)
    g.line(620, 1720, 1428, 1720, STROKE)


def ethernet(g):
    # A network socket: the port's outline with its latch below and four contacts.
    outer = [(260, 360), (1788, 360), (1788, 1460), (1380, 1460), (1380, 1720), (668, 1720), (668, 1460),
             (260, 1460)]
    w = STROKE
    inner = [(260 + w, 360 + w), (1788 - w, 360 + w), (1788 - w, 1460 - w), (1380 - w, 1460 - w),
             (1380 - w, 1720 - w), (668 + w, 1720 - w), (668 + w, 1460 - w), (260 + w, 1460 - w)]
    g.polygon(outer)
    g.polygon(inner, hole=True)
    for x in (620, 860, 1100, 1340):
        g.rect(x, 510, 90, 380)


def switch(g):
    g.line(300, 740, 1640, 740, STROKE, caps=False)
    g.polygon([(1800, 740), (1440, 440), (1440, 1040)])
    g.line(408, 1308, 1748, 1308, STROKE, caps=False)
    g.polygon([(248, 1308), (608, 1008), (608, 1608)])


def cursor(g):
    tip = [(560, 200), (1560, 1180), (1080, 1200), (1360, 1760), (1140, 1860), (860, 1300), (560, 1620)]
    g.polygon(tip)
    g.polygon([(690, 500), (1250, 1060), (930, 1075), (1180, 1600), (1110, 1630), (860, 1120), (690, 1300)],
              hole=True)


def chrome_close(g):
    # The strokes' square ends reach half a line's diagonal past their ends.
    near = EDGE + CHROME / (2 * math.sqrt(2))
    far = EM - near
    g.line(near, near, far, far, CHROME, caps=False)
    g.line(far, near, near, far, CHROME, caps=False)


def copy(g):
    g.frame(720, 200, 1130, 1260, STROKE)
    g.polyline([(420, 760), (420, 1800), (1280, 1800)])


def sort(g):
    g.line(700, 380, 700, 1720, STROKE)
    g.polyline([(380, 700), (700, 380), (1020, 700)])
    g.line(1348, 328, 1348, 1668, STROKE)
    g.polyline([(1028, 1348), (1348, 1668), (1668, 1348)])


def chrome_minimize(g):
    g.rect(CHROME, EM / 2, EM - 2 * CHROME, CHROME)


def chrome_maximize(g):
    g.frame(CHROME, CHROME, EM - 2 * CHROME, EM - 2 * CHROME, CHROME)


def chrome_restore(g):
    # The front window two pixels down and left of the one behind, whose top and right edges show.
    step = 2 * CHROME
    side = EM - 2 * CHROME - step
    g.frame(CHROME, CHROME + step, side, side, CHROME)
    g.rect(CHROME + step, CHROME, side, CHROME)
    g.rect(EM - 2 * CHROME, CHROME, CHROME, side)


def mouse(g):
    w = STROKE
    g.polygon(capsule(520, 160, 1008, 1728))
    g.polygon(capsule(520 + w, 160 + w, 1008 - 2 * w, 1728 - 2 * w), hole=True)
    g.rect(520, 820, 1008, w)
    g.rect(1024 - w / 2, 160, w, 700)


def capsule(x, y, w, h, steps=24):
    r = w / 2
    top = [(x + r + r * math.cos(math.pi + math.pi * i / steps), y + r + r * math.sin(math.pi + math.pi * i / steps))
           for i in range(steps + 1)]
    bottom = [(x + r + r * math.cos(math.pi * i / steps), y + h - r + r * math.sin(math.pi * i / steps))
              for i in range(steps + 1)]
    return top + bottom


def fit_page(g):
    for sx, sy in ((1, 1), (-1, 1), (1, -1), (-1, -1)):
        cx, cy = 1024 - sx * 800, 1024 - sy * 800
        g.polyline([(cx, cy + sy * 420), (cx, cy), (cx + sx * 420, cy)])
    g.frame(640, 640, 768, 768, STROKE)


def frigid(g):
    for i in range(3):
        a = math.radians(90 + 60 * i)
        for s in (1, -1):
            ex, ey = 1024 + s * 820 * math.cos(a), 1024 + s * 820 * math.sin(a)
            g.line(1024, 1024, ex, ey, STROKE)
            bx, by = 1024 + s * 520 * math.cos(a), 1024 + s * 520 * math.sin(a)
            for turn in (1, -1):
                b = a + (0 if s > 0 else math.pi) + turn * math.radians(40)
                g.line(bx, by, bx + 260 * math.cos(b), by + 260 * math.sin(b), STROKE)


def diagnostic(g):
    g.frame(180, 300, 1688, 1448, STROKE)
    g.polyline([(330, 1080), (700, 1080), (860, 700), (1100, 1450), (1300, 900), (1400, 1080), (1718, 1080)])


def speed_high(g):
    g.arc(1024, 1260, 800, 180, 360, STROKE)
    for a in (210, 240, 270, 300, 330):
        r = math.radians(a)
        g.line(1024 + 560 * math.cos(r), 1260 + 560 * math.sin(r), 1024 + 680 * math.cos(r),
               1260 + 680 * math.sin(r), 110, caps=False)
    g.line(1024, 1260, 1024 + 560 * math.cos(math.radians(315)), 1260 + 560 * math.sin(math.radians(315)), 170)
    g.circle(1024, 1260, 170)


def clipboard_list(g):
    g.frame(360, 300, 1328, 1600, STROKE)
    g.rect(760, 180, 528, 300)
    for y in (820, 1120, 1420):
        g.rect(600, y, 120, 120)
        g.rect(820, y, 620, 120)


GLYPHS = [
    (0xE706, 'Brightness', ['brightness'], brightness),
    (0xE713, 'Setting', ['settings'], setting),
    (0xE765, 'KeyboardClassic', ['input'], keyboard),
    (0xE76C, 'ChevronRight', ['chevron'], chevron_right),
    (0xE790, 'Color', ['color'], color),
    (0xE7BA, 'Warning', ['warning'], warning),
    (0xE7E8, 'PowerButton', ['exit', 'startup'], power_button),
    (0xE7F4, 'TVMonitor', ['display', 'extend'], monitor),
    (0xE839, 'Ethernet', ['network'], ethernet),
    (0xE8AB, 'Switch', ['scrollAcross'], switch),
    (0xE8B0, 'Cursor', ['cursor'], cursor),
    (0xE8BB, 'ChromeClose', ['captionClose'], chrome_close),
    (0xE8C8, 'Copy', ['mirror'], copy),
    (0xE8CB, 'Sort', ['scrollDown'], sort),
    (0xE921, 'ChromeMinimize', ['captionMin'], chrome_minimize),
    (0xE922, 'ChromeMaximize', ['captionMax'], chrome_maximize),
    (0xE923, 'ChromeRestore', ['captionRestore'], chrome_restore),
    (0xE962, 'Mouse', ['mouse'], mouse),
    (0xE9A6, 'FitPage', ['fit'], fit_page),
    (0xE9CA, 'Frigid', ['warmth'], frigid),
    (0xE9D9, 'Diagnostic', ['diagnostic'], diagnostic),
    (0xEC4A, 'SpeedHigh', ['speed'], speed_high),
    (0xF0E3, 'ClipboardList', ['clipboard'], clipboard_list),
]


def svg(code, name, uses, draw):
    g = Glyph()
    draw(g)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 -%d %d %d">\n'
            '<!-- U+%04X %s, for the skin glyphs %s. This program\'s own drawing, written by '
            'tools/glyphsvg; do not edit by hand. -->\n'
            '<path fill="#000000" fill-rule="nonzero" d="%s"/>\n'
            '</svg>\n') % (EM, EM, EM, EM, EM, code, name, ', '.join(uses), g.path())


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..', 'tray',
                                                                   'ui', 'glyph')
    os.makedirs(folder, exist_ok=True)
    for code, name, uses, draw in GLYPHS:
        with open(os.path.join(folder, '%04X.svg' % code), 'w') as out:
            out.write(svg(code, name, uses, draw))


if __name__ == '__main__':
    main()
