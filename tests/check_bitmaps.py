#!/usr/bin/env python3
"""Opens bitmap files with Pillow and compares their decoded colours.

Usage: check_bitmaps.py LIST

Each line of LIST names one bitmap and what it must show, separated by tabs:
BITMAP, EXPECTED, WIDTH, HEIGHT. EXPECTED holds WIDTH * HEIGHT * 3 bytes: red,
green and blue of every pixel, top row first. Prints one line per file that
does not match and exits 1 if any, else prints how many were checked and exits 0.
"""
import sys

from PIL import Image


def check(bitmap, expected_path, width, height):
    with Image.open(bitmap) as image:
        if image.format != "BMP":
            return f"read as {image.format}, not BMP"
        if image.size != (width, height):
            return f"size {image.size}, expected {(width, height)}"
        if image.mode != "P":
            return f"mode {image.mode}, expected a palettised image"
        decoded = image.convert("RGB").tobytes()
    with open(expected_path, "rb") as expected_file:
        expected = expected_file.read()
    if decoded == expected:
        return None
    if len(decoded) != len(expected):
        return f"{len(decoded)} colour bytes decoded, expected {len(expected)}"
    at = next(i for i in range(len(decoded)) if decoded[i] != expected[i]) // 3
    return (f"pixel ({at % width}, {at // width}) is {tuple(decoded[3 * at:3 * at + 3])}, "
            f"expected {tuple(expected[3 * at:3 * at + 3])}")


def main():
    failures = 0
    checked = 0
    with open(sys.argv[1], encoding="utf-8") as listing:
        for line in listing:
            bitmap, expected, width, height = line.rstrip("\n").split("\t")
            try:
                problem = check(bitmap, expected, int(width), int(height))
            except Exception as error:  # a file the reader cannot open is a mismatch too
                problem = f"cannot be read: {error!r}"
            checked += 1
            if problem is not None:
                failures += 1
                print(f"{bitmap}: {problem}")
    print(f"{checked} bitmap files checked, {failures} wrong")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
