#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it with the
# checked-in .clang-format, naming each such file. The files are every *.h,
# *.cpp and *.cc under src, tests, fuzz, bench and tools; `--list` prints
# them, so that formatting the tree takes exactly the files checked:
#
#   scripts/check-format.sh [checkout]            (default: this checkout)
#   scripts/check-format.sh --list [checkout] | xargs clang-format-14 -i
#
# clang-format's output changes between versions: the version is pinned
# (CLANG_FORMAT overrides it).
set -euo pipefail
list=false
if [ "${1:-}" = --list ]; then
  list=true
  shift
fi
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
format="${CLANG_FORMAT:-clang-format-14}"

files() {
  local top
  for top in src tests fuzz bench tools; do
    [ -d "$root/$top" ] || continue
    find "$root/$top" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.cc' \) -print
  done | LC_ALL=C sort
}

if $list; then
  files
  exit 0
fi
command -v "$format" >/dev/null || { echo "format: $format not found (scripts/install-deps.sh --test)" >&2; exit 1; }
# One clang-format per file, four at a time; each prints the files that differ.
differ="$(files | tr '\n' '\0' | xargs -0 -r -n 16 -P 4 sh -c '
  format="$1"; shift
  for f in "$@"; do "$format" --style=file "$f" | cmp -s - "$f" || printf "%s\n" "$f"; done' sh "$format" |
  LC_ALL=C sort)"
if [ -n "$differ" ]; then
  while read -r f; do echo "${f#"$root/"}: differs from clang-format (.clang-format)" >&2; done <<<"$differ"
  echo "format: $(wc -l <<<"$differ") file(s) differ; format them with: scripts/check-format.sh --list | xargs $format -i" >&2
  exit 1
fi
