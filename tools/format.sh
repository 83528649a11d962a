#!/usr/bin/env bash
# Every C++ file of the tree (git ls-files) formatted by clang-format with the
# tree's .clang-format.
#
#   bash tools/format.sh          format them in place
#   bash tools/format.sh --check  change nothing; name the files that differ,
#                                 and the command that formats them, and exit 1
#
# The clang-format on PATH is used: Debian 12's (14, as CI runs) and Debian
# 13's (19) format this tree alike. Where the two would disagree on new code
# (clang-format 14 reads `struct stat status {};` as a definition and keeps a
# space that 19 removes), write it in a form both keep (`= {}`).
set -euo pipefail

usage() {
  echo "usage: bash tools/format.sh [--check]"
}
mode=format
case "${1:-}" in
  "") ;;
  --help | -h)
    usage
    exit 0
    ;;
  --check) mode=check ;;
  *)
    echo "format.sh: unknown option $1" >&2
    usage >&2
    exit 2
    ;;
esac
if [ "$#" -gt 1 ]; then
  echo "format.sh: too many arguments" >&2
  usage >&2
  exit 2
fi

cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format.sh: clang-format is not installed (Debian: clang-format; bash tools/install-deps.sh)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')

if [ "$mode" = format ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi

differ=()
for file in "${files[@]}"; do
  clang-format --style=file "$file" | cmp -s - "$file" || differ+=("$file")
done
version=$(clang-format --version | sed -n 's/.*version \([0-9][0-9.]*\).*/\1/p')
if [ "${#differ[@]}" -gt 0 ]; then
  echo "format.sh: ${#differ[@]} of ${#files[@]} C++ files are not formatted as .clang-format says" \
    "(clang-format $version):"
  printf '  %s\n' "${differ[@]}"
  echo "format.sh: format them with:  bash tools/format.sh"
  exit 1
fi
echo "format.sh: all ${#files[@]} C++ files formatted as .clang-format says (clang-format $version)"
