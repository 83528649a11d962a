#!/usr/bin/env python3
"""Draws bitmap files side by side into one PNG, for the documentation.

    python3 tools/cel_sheet.py OUT.png FILE.bmp...

Each bitmap is enlarged by a whole factor (pixels stay sharp) and captioned
with its file name. Needs Pillow (Debian: python3-pil).
"""
import os
import sys

SCALE = 3
GAP = 16
CAPTION = 18
BACKGROUND = (246, 246, 246)
INK = (40, 40, 40)


USAGE = "usage: python3 tools/cel_sheet.py OUT.png FILE.bmp..."


def main(argv):
    args = argv[1:]
    if "--help" in args or "-h" in args:
        print(USAGE)
        return 0
    options = [arg for arg in args if arg.startswith("-") and arg != "-"]
    if options or len(args) < 2:
        problem = f"unknown option {options[0]}" if options else "missing argument"
        print(f"cel_sheet.py: {problem}\n{USAGE}", file=sys.stderr)
        return 2
    out, names = args[0], args[1:]
    from PIL import Image, ImageDraw, ImageFont
    cels = []
    for name in names:
        with Image.open(name) as image:
            cels.append((os.path.basename(name), image.convert("RGB")))
    font = ImageFont.load_default()
    draw_probe = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    # Each column is as wide as its enlarged cel or its caption, whichever is wider.
    columns = []
    for caption, image in cels:
        text_width = int(draw_probe.textlength(caption, font=font))
        columns.append(max(image.width * SCALE, text_width))
    width = GAP + sum(column + GAP for column in columns)
    tallest = max(image.height for _, image in cels) * SCALE
    height = GAP + tallest + CAPTION + GAP
    sheet = Image.new("RGB", (width, height), BACKGROUND)
    draw = ImageDraw.Draw(sheet)
    x = GAP
    for (caption, image), column in zip(cels, columns):
        large = image.resize((image.width * SCALE, image.height * SCALE), Image.NEAREST)
        sheet.paste(large, (x, GAP))
        draw.text((x, GAP + tallest + 4), caption, fill=INK, font=font)
        x += column + GAP
    sheet.save(out, optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
