#!/usr/bin/env bash
# Every C++ file of the tree (git ls-files) formatted by clang-format with the
# tree's .clang-format; and, with --check, every shell script read by the
# shell linter (shellcheck) and every JavaScript file (.js, .mjs) by ESLint.
#
#   bash tools/format.sh          format the C++ files in place
#   bash tools/format.sh --check  change nothing; name the C++ files that
#                                 differ, and the command that formats them,
#                                 and what shellcheck (-S warning) and ESLint
#                                 find; exit 1 when any of the three finds
#                                 something
#
# The clang-format on PATH is used: Debian 12's (14, as CI runs) and Debian
# 13's (19) format this tree alike. Where the two would disagree on new code
# (clang-format 14 reads `struct stat status {};` as a definition and keeps a
# space that 19 removes), write it in a form both keep (`= {}`).
#
# ESLint is the one of tools/eslint/package-lock.json, installed with npm ci
# into build/eslint (again when the lock changes); its rules are
# tools/eslint/eslint.config.mjs: the recommended ones, and each file's
# globals. It needs node and npm, which come with the wasm group of
# tools/install-deps.sh: without them the JavaScript is not checked, and the
# check says so (a failure where the wasm leg is required, as in CI).
set -euo pipefail

usage="usage: bash tools/format.sh [--check]"
# misuse (tools/lib.sh).
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"
mode=format
case "${1:-}" in
  "") ;;
  --help | -h)
    echo "$usage"
    exit 0
    ;;
  --check) mode=check ;;
  *) misuse "unknown option $1" ;;
esac
[ "$#" -le 1 ] || misuse "too many arguments"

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

found=0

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
  found=1
else
  echo "format.sh: all ${#files[@]} C++ files formatted as .clang-format says (clang-format $version)"
fi

# The shell scripts: the .sh files, and those without the suffix that start bash.
mapfile -t scripts < <(git ls-files -- '*.sh' &&
  git ls-files -z | xargs -0 grep -lIs --exclude='*.sh' -m1 '^#!/usr/bin/env bash' | sort -u || true)
if ! command -v shellcheck >/dev/null 2>&1; then
  echo "format.sh: shellcheck is not installed (Debian: shellcheck; bash tools/install-deps.sh)"
  found=1
elif shellcheck -S warning "${scripts[@]}"; then
  echo "format.sh: shellcheck ($(shellcheck --version | sed -n 's/^version: //p')) finds no warning in the ${#scripts[@]} shell scripts"
else
  echo "format.sh: shellcheck finds the warnings above; mend them (shellcheck -S warning FILE)"
  found=1
fi

# The JavaScript, with the pinned ESLint.
mapfile -t javascript < <(git ls-files -- '*.js' '*.mjs')
lint=build/eslint
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  if required wasm; then
    echo "format.sh: node or npm is not installed, and the JavaScript must be checked" \
      "(bash tools/install-deps.sh installs them with the wasm group)"
    found=1
  else
    echo "format.sh: the ${#javascript[@]} JavaScript files NOT checked: node or npm is not installed" \
      "(the wasm group of bash tools/install-deps.sh)"
  fi
else
  if ! cmp -s tools/eslint/package-lock.json "$lint/package-lock.json" || [ ! -e "$lint/node_modules/eslint/bin/eslint.js" ]; then
    rm -rf "$lint"
    mkdir -p "$lint"
    cp tools/eslint/package.json tools/eslint/package-lock.json "$lint/"
    if ! npm ci --prefix "$lint" --ignore-scripts --no-audit --no-fund >"$lint/npm-ci.log" 2>&1; then
      tail -n 20 "$lint/npm-ci.log"
      rm -f "$lint/package-lock.json"
      echo "format.sh: npm ci of ESLint failed (log: $lint/npm-ci.log)"
      exit 1
    fi
  fi
  cp tools/eslint/eslint.config.mjs "$lint/"
  eslint_version=$(node "$lint/node_modules/eslint/bin/eslint.js" --version)
  if node "$lint/node_modules/eslint/bin/eslint.js" --config "$lint/eslint.config.mjs" --max-warnings 0 \
    "${javascript[@]}"; then
    echo "format.sh: ESLint ($eslint_version) finds nothing in the ${#javascript[@]} JavaScript files"
  else
    echo "format.sh: ESLint finds the problems above (rules: tools/eslint/eslint.config.mjs)"
    found=1
  fi
fi
exit "$found"
