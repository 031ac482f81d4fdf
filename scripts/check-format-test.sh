#!/usr/bin/env bash
# The format check itself: over a small tree made in a temporary directory
# with the checkout's .clang-format, formatted files pass and a planted
# misformatted one fails the check and is named.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
check="$here/check-format.sh"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/format-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
format="${CLANG_FORMAT:-clang-format-14}"

cp "$here/../.clang-format" "$scratch/"
mkdir -p "$scratch/src/core" "$scratch/tests/core" "$scratch/src/workspace/text"
printf 'int twice(int x) { return 2 * x; }\n' >"$scratch/src/core/a.cpp"
printf '#pragma once\nint twice(int x);\n' >"$scratch/src/core/a.h"
printf 'int main() { return 0; }\n' >"$scratch/tests/core/a_test.cpp"

failures=0
out="$("$check" "$scratch" 2>&1)" || { echo "FAIL formatted tree refused: $out" >&2; failures=$((failures + 1)); }
# Planted: two statements on one line, a wrong indent, a space before a semicolon.
printf 'int   three( int x ){\n      return 3*x ;}\n' >"$scratch/src/workspace/text/b.cpp"
status=0
out="$("$check" "$scratch" 2>&1)" || status=$?
if [ "$status" -eq 0 ] || ! grep -q 'src/workspace/text/b.cpp: differs' <<<"$out" || grep -q 'a.cpp' <<<"$out"; then
  echo "FAIL misformatted file not named alone (status $status): $out" >&2
  failures=$((failures + 1))
fi
# The list the formatting command takes is the list checked.
listed="$("$check" --list "$scratch" | sed "s|^$scratch/||" | tr '\n' ' ')"
if [ "$listed" != "src/core/a.cpp src/core/a.h src/workspace/text/b.cpp tests/core/a_test.cpp " ]; then
  echo "FAIL --list gave: $listed" >&2
  failures=$((failures + 1))
fi
# Formatted with that list, the tree passes.
"$check" --list "$scratch" | xargs "$format" -i
"$check" "$scratch" || { echo "FAIL the tree formatted by the list still differs" >&2; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "ok   format check: planted file named, list formats what is checked"
exit $((failures != 0))
