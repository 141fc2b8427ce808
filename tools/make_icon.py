#!/usr/bin/env python3
"""Draws the Varn Node icon: two nodes on the canvas grid, an image source and an adjustment,
linked. One list of shapes gives both the scalable SVG and, through ImageMagick's own vector
drawing (no SVG delegate needed), the PNG sizes of the hicolor theme.

    tools/make_icon.py [OUTDIR]     (default: assets/icons)
"""
import os
import subprocess
import sys

CANVAS, GRID, LINK, BODY = "#21292d", "#3b4448", "#8fc3ff", "#3a4347"

# (kind, geometry, fill, stroke, stroke width) on a 256 x 256 canvas.
SHAPES = [
    ("rect", (8, 8, 240, 240, 36), CANVAS, None, 0),
    ("path", "M68 8V248M128 8V248M188 8V248M8 68H248M8 128H248M8 188H248", "none", GRID, 2),
    ("path", "M120 96C160 96 96 168 136 168", "none", LINK, 8),
    ("rect", (28, 52, 92, 80, 10), BODY, None, 0),
    ("path", "M38 52H110A10 10 0 0 1 120 62V76H28V62A10 10 0 0 1 38 52Z", "#c07b4a", None, 0),
    ("path", "M42 120L60 98L74 112L84 102L106 120Z", "#e8d38a", None, 0),
    ("circle", (120, 96, 9), CANVAS, LINK, 5),
    ("rect", (136, 124, 92, 80, 10), BODY, None, 0),
    ("path", "M146 124H218A10 10 0 0 1 228 134V148H136V134A10 10 0 0 1 146 124Z", "#5cb85c", None, 0),
    ("rect", (152, 172, 60, 10, 5), "#5a6569", None, 0),
    ("rect", (152, 172, 38, 10, 5), LINK, None, 0),
    ("circle", (136, 168, 9), CANVAS, LINK, 5),
]
PNG_SIZES = (48, 128, 256)


def svg():
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<!-- Made by tools/make_icon.py: edit the shapes there. -->',
           '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">']
    for kind, g, fill, stroke, width in SHAPES:
        paint = 'fill="%s"' % fill
        if stroke:
            paint += ' stroke="%s" stroke-width="%g" stroke-linecap="round"' % (stroke, width)
        if kind == "rect":
            out.append('  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" %s/>' % (g + (paint,)))
        elif kind == "circle":
            out.append('  <circle cx="%g" cy="%g" r="%g" %s/>' % (g + (paint,)))
        else:
            out.append('  <path d="%s" %s/>' % (g, paint))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def mvg(size):
    s = size / 256.0
    out = ["viewbox 0 0 %d %d" % (size, size), "affine %g 0 0 %g 0 0" % (s, s), "stroke-linecap round"]
    for kind, g, fill, stroke, width in SHAPES:
        out.append("fill %s" % ("none" if fill == "none" else "'%s'" % fill))
        out.append("stroke %s" % ("'%s'" % stroke if stroke else "none"))
        out.append("stroke-width %g" % (width or 0))
        if kind == "rect":
            x, y, w, h, r = g
            out.append("roundrectangle %g,%g %g,%g %g,%g" % (x, y, x + w, y + h, r, r))
        elif kind == "circle":
            cx, cy, r = g
            out.append("circle %g,%g %g,%g" % (cx, cy, cx + r, cy))
        else:
            out.append("path '%s'" % g)
    return "\n".join(out) + "\n"


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "assets", "icons")
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "varn-node.svg"), "w") as f:
        f.write(svg())
    for size in PNG_SIZES:
        subprocess.run(["convert", "-size", "%dx%d" % (size, size), "xc:none", "-draw", mvg(size),
                        "-strip", "png32:" + os.path.join(outdir, "varn-node-%d.png" % size)], check=True)


if __name__ == "__main__":
    main()
