#!/usr/bin/env bash
# Fails when a folder includes a header of a folder above it. The order is
# the house style's: host <- workspace -> emulation -> screen; graphics is
# called by emulation and held by the screen; the vector byte routines
# (simd) serve emulation and graphics; core is below everything. The tests
# of a folder (tests/<folder>/) keep the same order as its code. The
# build-time generators (<folder>/*_gen/) are programs of their own, not part
# of their folder's library: the Unicode one writes the tables of both the
# host layer and emulation. The workspace's own folders by concern keep the
# order text, syntax, pane, shell, editor, image, layout, draw, app.
#
#   scripts/check-layering.sh [checkout]     (default: this checkout)
#
# Prints one line per wrong-way include, "file:line: <folder> may not
# include <header>", and exits with status 1 when there is any.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

# What each folder may include besides itself: every folder below it.
declare -A below=(
  [core]=""
  [simd]="core"
  [host]="core"
  [screen]="core"
  [graphics]="core simd screen"
  [emulation]="core simd screen graphics"
  [workspace]="core simd host screen graphics emulation"
)
# The one exception: every screen holds the image store of its graphics
# (the screen creates and releases it, and erasing deletes placements
# through it), so the screen includes graphics headers although graphics
# sits above it.
declare -A exception=(
  [screen]="graphics"
)

# wrongWay <dir> <name> <prefix> <allowed> <known>: prints each include under
# <dir> of a header <prefix><folder>/... whose folder is known but not
# allowed, "file:line: <name> may not include <header>"; fails when any.
wrongWay() {
  local dir="$1" name="$2" prefix="$3" allowed="$4" known="$5"
  { grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$prefix[^\"/]+/" "$dir" \
      --include='*.h' --include='*.cpp' --include='*.cc' --exclude-dir='*_gen' || true; } |
    awk -v root="$root/" -v name="$name" -v prefix="$prefix" -v allowed="$allowed" -v known="$known" '
      {
        split($0, parts, ":")
        header = $0; sub(/^[^"]*"/, "", header); sub(/".*$/, "", header)
        target = substr(header, length(prefix) + 1); sub(/\/.*$/, "", target)
        if (index(known, " " target " ") == 0 || index(allowed, " " target " ") > 0) next
        file = parts[1]
        if (index(file, root) == 1) file = substr(file, length(root) + 1)
        print file ":" parts[2] ": " name " may not include " header
        found = 1
      }
      END { exit found ? 1 : 0 }' >&2
}

status=0
for tree in src tests; do
  for folder in "${!below[@]}"; do
    dir="$root/$tree/$folder"
    [ -d "$dir" ] || continue
    wrongWay "$dir" "$folder" "" " $folder ${below[$folder]} ${exception[$folder]:-} " " ${!below[*]} " || status=1
  done
done

# Inside the workspace, its folders by concern keep an order of their own,
# lowest first. A folder's code may include its own folder's headers and
# those of the folders before it; the tests drive the whole App through
# their fixtures, so only src/workspace is checked here. A flat workspace
# has no folders and nothing to check.
workspace_order=(text syntax pane shell editor image layout draw app)
dir="$root/src/workspace"
for i in "${!workspace_order[@]}"; do
  folder="${workspace_order[$i]}"
  [ -d "$dir/$folder" ] || continue
  wrongWay "$dir/$folder" "workspace/$folder" "workspace/" " ${workspace_order[*]:0:$((i + 1))} " \
    " ${workspace_order[*]} " || status=1
done
# A workspace folder the order does not name would escape the check.
if [ -d "$dir" ]; then
  for sub in "$dir"/*/; do
    [ -d "$sub" ] || continue
    name="$(basename "$sub")"
    [[ " ${workspace_order[*]} " == *" $name "* ]] && continue
    find "$sub" -type f \( -name '*.h' -o -name '*.cpp' \) | sort | while read -r file; do
      echo "${file#"$root/"}: in src/workspace/$name, a folder the workspace order does not name" >&2
    done
    status=1
  done
fi

if [ "$status" -ne 0 ]; then
  echo "layering: includes that point the wrong way (see scripts/check-layering.sh)" >&2
fi
exit $status
