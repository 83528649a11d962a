#!/usr/bin/env python3
"""Draws bitmap files side by side into one PNG, for the documentation.

    python3 tools/cel_sheet.py OUT.png FILE.bmp...

Each bitmap is enlarged by a whole factor (pixels stay sharp) and captioned
with its file name. Needs Pillow (Debian: python3-pil).
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

SCALE = 3
GAP = 16
CAPTION = 18
BACKGROUND = (246, 246, 246)
INK = (40, 40, 40)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__.strip())
    out, names = argv[1], argv[2:]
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


if __name__ == "__main__":
    main(sys.argv)
