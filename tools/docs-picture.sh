#!/usr/bin/env bash
# Remakes docs/sample-cels.png, the README's picture: runs the demo (celdump on
# the sample volume) and draws the bitmap files it wrote side by side.
set -euo pipefail
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"
takes_no_arguments "usage: bash tools/docs-picture.sh" "$@"
cd "$(dirname "$0")/.."

cmake --workflow --preset demo >/dev/null
shopt -s nullglob
cels=(build/release/demo/*.bmp)
[ "${#cels[@]}" -gt 0 ] || fail "the demo wrote no bitmap files"
# The first python3 that has Pillow (a python3 of one's own may come first on PATH).
for python in python3 /usr/bin/python3; do
  if "$python" -c 'import PIL' 2>/dev/null; then
    "$python" tools/cel_sheet.py docs/sample-cels.png "${cels[@]}"
    say "docs/sample-cels.png from ${#cels[@]} bitmap files"
    exit 0
  fi
done
fail "no python3 with Pillow (Debian: python3-pil)"
