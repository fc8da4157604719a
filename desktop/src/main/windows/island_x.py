#!/usr/bin/env python3
"""The island's X window against the island's layout, as a test reads them.

    island_x.py <island_layout answer> <xwininfo -shape of the window>

Prints what each side holds and a line per difference; exits 1 on any. The window's place and
size are the layout's; the bounding shape's extents lie inside the box of the layout's outlines,
scaled, and reach within 3 pixels (scaled) of each of its sides.
"""
import json
import math
import re
import sys


def rounded(value: float) -> int:
    # Half away from zero, as the program rounds.
    return int(math.copysign(math.floor(abs(value) + 0.5), value))


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as f:
        layout = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        info = f.read()
    geometry, scale = layout["geometry"], layout["scale"]
    width, height = rounded(geometry["width"] * scale), rounded(geometry["height"] * scale)
    points = [(p[0], p[1]) if isinstance(p, list) else (p["x"], p["y"]) for c in geometry["contours"] for p in c]
    box = (math.floor(min(p[0] for p in points) * scale), math.floor(min(p[1] for p in points) * scale),
           math.ceil(max(p[0] for p in points) * scale), math.ceil(max(p[1] for p in points) * scale))
    # Pixels that a thin corner of the outline crosses only in part are left out of the region.
    slack = math.ceil(3 * scale)

    def field(name: str) -> int:
        found = re.search(rf"^\s*{re.escape(name)}:\s*(-?\d+)", info, re.M)
        return int(found.group(1)) if found else -1

    # Older xwininfo names the bounding shape "Bounding", newer "Window".
    shape = re.search(r"(?:Bounding|Window) shape extents:\s*(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", info)
    print(f"layout: {width}x{height}+{layout['x']}+{layout['y']} outline box {box[2] - box[0]}x{box[3] - box[1]}"
          f"+{box[0]}+{box[1]} (expanded {geometry['expanded']}, scale {scale})")
    x, y, w, h = field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")
    print(f"x window: {w}x{h}+{x}+{y} shape {shape.group(0) if shape else 'none'}")
    differences = []
    if (x, y) != (layout["x"], layout["y"]):
        differences.append(f"place {x},{y} is not {layout['x']},{layout['y']}")
    if (w, h) != (width, height):
        differences.append(f"size {w}x{h} is not {width}x{height}")
    if not shape:
        differences.append("the window has no bounding shape")
    else:
        sw, sh, sx, sy = (int(g) for g in shape.groups())
        got = (sx, sy, sx + sw, sy + sh)
        inside = got[0] >= box[0] and got[1] >= box[1] and got[2] <= box[2] and got[3] <= box[3]
        if not inside or any(abs(a - b) > slack for a, b in zip(got, box)):
            differences.append(f"shape extents {got} are not the outline's box {box}")
    for line in differences:
        print("differs: " + line)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
