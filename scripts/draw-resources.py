#!/usr/bin/env python3
"""Draws the application's own art as SVG documents into resources/images/.

The weather symbols come in two sizes for every symbol code the forecast document can carry:
"small_<code>" for narrow forecast columns and "large_<code>" for the detail rows. A code is the
two-digit symbol number, with "d", "n" or "m" after it for day, night and polar twilight where the
symbol shows the sun. The icons and backgrounds the screens name are drawn here as well.

Run it again after changing the drawing; the files it writes are committed.
"""
import math
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")

# Symbol number -> (sun?, cloud, precipitation, intensity, thunder, fog)
# cloud: 0 none, 1 small, 2 half, 3 full; precipitation: None, "rain", "sleet", "snow", "drizzle".
SYMBOLS = {
    1: (True, 0, None, 0, False, False),
    2: (True, 1, None, 0, False, False),
    3: (True, 2, None, 0, False, False),
    4: (False, 3, None, 0, False, False),
    5: (True, 2, "rain", 1, False, False),
    6: (True, 2, "rain", 1, True, False),
    7: (True, 2, "sleet", 1, False, False),
    8: (True, 2, "snow", 1, False, False),
    9: (False, 3, "rain", 1, False, False),
    10: (False, 3, "rain", 2, False, False),
    11: (False, 3, "rain", 2, True, False),
    12: (False, 3, "sleet", 1, False, False),
    13: (False, 3, "snow", 1, False, False),
    14: (False, 3, "snow", 1, True, False),
    15: (False, 0, None, 0, False, True),
    20: (True, 2, "sleet", 1, True, False),
    21: (True, 2, "snow", 1, True, False),
    22: (False, 3, "rain", 1, True, False),
    23: (False, 3, "sleet", 1, True, False),
    24: (True, 2, "drizzle", 1, True, False),
    25: (True, 2, "rain", 2, True, False),
    26: (True, 2, "sleet", 1, True, False),
    27: (True, 2, "sleet", 2, True, False),
    28: (True, 2, "snow", 1, True, False),
    29: (True, 2, "snow", 2, True, False),
    30: (False, 3, "drizzle", 1, True, False),
    31: (False, 3, "sleet", 1, True, False),
    32: (False, 3, "sleet", 2, True, False),
    33: (False, 3, "snow", 1, True, False),
    34: (False, 3, "snow", 2, True, False),
    40: (True, 2, "drizzle", 1, False, False),
    41: (True, 2, "rain", 2, False, False),
    42: (True, 2, "sleet", 1, False, False),
    43: (True, 2, "sleet", 2, False, False),
    44: (True, 2, "snow", 1, False, False),
    45: (True, 2, "snow", 2, False, False),
    46: (False, 3, "drizzle", 1, False, False),
    47: (False, 3, "sleet", 1, False, False),
    48: (False, 3, "sleet", 2, False, False),
    49: (False, 3, "snow", 1, False, False),
    50: (False, 3, "snow", 2, False, False),
}

SUN = "#f6b21b"
MOON = "#c9d3dc"
CLOUD_LIGHT = "#e3e8ec"
CLOUD_DARK = "#9aa7b1"
CLOUD_EDGE = "#6f7f8b"
RAIN = "#2a7fd4"
SNOW = "#ffffff"
SNOW_EDGE = "#5b8db8"
BOLT = "#ffd200"


def sun(light, cx=34, cy=34, r=14):
    parts = []
    for i in range(8):
        a = i * math.pi / 4
        x1, y1 = cx + math.cos(a) * (r + 4), cy + math.sin(a) * (r + 4)
        x2, y2 = cx + math.cos(a) * (r + 11), cy + math.sin(a) * (r + 11)
        parts.append(f'<line x1="{x1:.1f}" y1="{y1:.1f}" x2="{x2:.1f}" y2="{y2:.1f}" stroke="{SUN}" stroke-width="4" stroke-linecap="round"/>')
    if light == "n":
        # A crescent: the disc with a second, shifted disc cut out of it.
        return (f'<path d="M {cx + 2} {cy - r - 2} A {r + 2} {r + 2} 0 1 0 {cx + r + 2} {cy + 4} '
                f'A {r} {r} 0 0 1 {cx + 2} {cy - r - 2} Z" fill="{MOON}" stroke="#8c99a5" stroke-width="1.5"/>')
    if light == "m":
        # Polar twilight: the sun half below a horizon line.
        return (f'<clipPath id="h"><rect x="0" y="0" width="100" height="{cy}"/></clipPath>'
                f'<g clip-path="url(#h)">{"".join(parts)}<circle cx="{cx}" cy="{cy}" r="{r}" fill="{SUN}"/></g>'
                f'<line x1="8" y1="{cy}" x2="62" y2="{cy}" stroke="{CLOUD_EDGE}" stroke-width="3" stroke-linecap="round"/>')
    return "".join(parts) + f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{SUN}"/>'


def cloud(kind, dark):
    fill = CLOUD_DARK if dark else CLOUD_LIGHT
    if kind == 1:
        return (f'<path d="M 40 70 a 10 10 0 0 1 4 -19 a 14 14 0 0 1 27 -2 a 10 10 0 0 1 8 21 Z" '
                f'fill="{fill}" stroke="{CLOUD_EDGE}" stroke-width="2"/>')
    if kind == 2:
        return (f'<path d="M 28 74 a 13 13 0 0 1 4 -25 a 19 19 0 0 1 36 -4 a 14 14 0 0 1 12 29 Z" '
                f'fill="{fill}" stroke="{CLOUD_EDGE}" stroke-width="2"/>')
    return (f'<path d="M 16 70 a 15 15 0 0 1 6 -29 a 22 22 0 0 1 42 -6 a 17 17 0 0 1 16 35 Z" '
            f'fill="{fill}" stroke="{CLOUD_EDGE}" stroke-width="2"/>')


def drop(x, y, big):
    h = 12 if big else 8
    return (f'<path d="M {x} {y} q -5 {h * 0.7:.1f} 0 {h} q 5 {-h * 0.3:.1f} 0 {-h} Z" fill="{RAIN}"/>')


def flake(x, y):
    arms = "".join(
        f'<line x1="{x - math.cos(a) * 5:.1f}" y1="{y - math.sin(a) * 5:.1f}" x2="{x + math.cos(a) * 5:.1f}" '
        f'y2="{y + math.sin(a) * 5:.1f}" stroke="{SNOW_EDGE}" stroke-width="2" stroke-linecap="round"/>'
        for a in (0, math.pi / 3, 2 * math.pi / 3))
    return arms


def precipitation(kind, intensity):
    xs = [30, 46, 62] if intensity == 1 else [24, 38, 52, 66]
    out = []
    for i, x in enumerate(xs):
        y = 80 + (i % 2) * 6
        if kind in ("rain", "drizzle"):
            out.append(drop(x, y, kind == "rain" and intensity > 1))
        elif kind == "snow":
            out.append(flake(x, y + 4))
        else:  # sleet alternates
            out.append(drop(x, y, False) if i % 2 == 0 else flake(x, y + 4))
    return "".join(out)


def bolt():
    return f'<path d="M 60 72 L 50 88 L 57 88 L 51 99 L 68 82 L 60 82 L 66 72 Z" fill="{BOLT}" stroke="#b88f00" stroke-width="1"/>'


def fog():
    return "".join(f'<line x1="{14 + (i % 2) * 8}" y1="{34 + i * 12}" x2="{86 - (i % 2) * 8}" y2="{34 + i * 12}" '
                   f'stroke="{CLOUD_DARK}" stroke-width="6" stroke-linecap="round"/>' for i in range(5))


def symbol_svg(number, light, size):
    has_sun, cloud_kind, precip, intensity, thunder, is_fog = SYMBOLS[number]
    body = []
    if has_sun and light:
        body.append(sun(light))
    if cloud_kind:
        body.append(cloud(cloud_kind, dark=bool(precip) and cloud_kind == 3 or thunder))
    if precip:
        body.append(precipitation(precip, intensity))
    if thunder:
        body.append(bolt())
    if is_fog:
        body.append(fog())
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 100 100">'
            + "".join(body) + "</svg>\n")


def codes():
    for number, spec in sorted(SYMBOLS.items()):
        yield f"{number:02d}", number, "d" if spec[0] else ""
        if spec[0]:
            for light in "dnm":
                yield f"{number:02d}{light}", number, light


ICONS = {
    # Navigation bar and list art.
    "settings_icon": ('<svg xmlns="http://www.w3.org/2000/svg" width="22" height="22" viewBox="0 0 22 22">'
                      '<circle cx="11" cy="11" r="7" fill="none" stroke="#ffffff" stroke-width="3.5" stroke-dasharray="3 2.5"/>'
                      '<circle cx="11" cy="11" r="4.5" fill="none" stroke="#ffffff" stroke-width="2"/></svg>\n'),
    "text_icon": ('<svg xmlns="http://www.w3.org/2000/svg" width="22" height="22" viewBox="0 0 22 22">'
                  '<path d="M 11 2 L 21 20 L 1 20 Z" fill="none" stroke="#ffffff" stroke-width="2" stroke-linejoin="round"/>'
                  '<rect x="10" y="8" width="2" height="7" fill="#ffffff"/><rect x="10" y="16" width="2" height="2" fill="#ffffff"/></svg>\n'),
    "toggle_icon": ('<svg xmlns="http://www.w3.org/2000/svg" width="22" height="22" viewBox="0 0 22 22">'
                    '<rect x="2" y="4" width="18" height="14" rx="2" fill="none" stroke="#ffffff" stroke-width="2"/>'
                    '<rect x="2" y="4" width="6" height="14" fill="#ffffff"/></svg>\n'),
    "ze_logo": ('<svg xmlns="http://www.w3.org/2000/svg" width="80" height="30" viewBox="0 0 80 30">'
                '<circle cx="15" cy="15" r="11" fill="#f6b21b"/>'
                '<path d="M 20 26 a 7 7 0 0 1 2 -13 a 10 10 0 0 1 19 -2 a 8 8 0 0 1 5 15 Z" fill="#ffffff" stroke="#0079a1" stroke-width="1.5"/>'
                '<text x="55" y="21" font-family="Liberation Sans" font-size="14" font-weight="bold" fill="#ffffff">ze</text></svg>\n'),
    "favourite_forecast_icon": ('<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14">'
                                '<path d="M 7 1 L 8.8 5.2 L 13.3 5.5 L 9.9 8.4 L 11 12.8 L 7 10.4 L 3 12.8 L 4.1 8.4 L 0.7 5.5 L 5.2 5.2 Z" fill="#0079a1"/></svg>\n'),
    "local_forecast_icon": ('<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14">'
                            '<path d="M 13 1 L 1 6.5 L 6.5 7.5 L 7.5 13 Z" fill="#0079a1"/></svg>\n'),
    "reload_icon": ('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
                    '<path d="M 19 12 A 7 7 0 1 1 16.9 7" fill="none" stroke="#0079a1" stroke-width="2.5" stroke-linecap="round"/>'
                    '<path d="M 14 3 L 20 5 L 16 10 Z" fill="#0079a1"/></svg>\n'),
    # A soft blue-grey tile the tables and headers repeat.
    "table_view_background": ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">'
                              '<rect width="16" height="16" fill="#eef3f6"/><rect x="0" y="0" width="8" height="8" fill="#eaf0f4"/>'
                              '<rect x="8" y="8" width="8" height="8" fill="#eaf0f4"/></svg>\n'),
    # A selected row: light blue with darker top and bottom edges two points high (its cap insets).
    "cell_selected_background": ('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8" viewBox="0 0 8 8">'
                                 '<rect width="8" height="8" fill="#cfe6f1"/><rect width="8" height="2" fill="#9cc9de"/>'
                                 '<rect y="6" width="8" height="2" fill="#9cc9de"/></svg>\n'),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for code, number, light in codes():
        for word, size in (("small", 30), ("large", 64)):
            with open(os.path.join(OUT, f"{word}_{code}.svg"), "w") as f:
                f.write(symbol_svg(number, light, size))
    for name, svg in ICONS.items():
        with open(os.path.join(OUT, f"{name}.svg"), "w") as f:
            f.write(svg)


if __name__ == "__main__":
    main()
