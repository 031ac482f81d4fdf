#!/usr/bin/env bash
# The layering check itself: over small trees made in a temporary directory,
# a planted wrong-way include fails it (and is named), right-way includes,
# the screen's use of graphics and the build-time generators pass; the same
# between the workspace's folders by concern.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check-layering.sh"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/layering-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

failures=0
# case <name> <expected: pass|fail> <file:include>...
case_() {
  local name="$1" expected="$2"
  shift 2
  local tree="$scratch/$name"
  mkdir -p "$tree"
  for entry in "$@"; do
    local file="${entry%%=*}" header="${entry#*=}"
    mkdir -p "$tree/$(dirname "$file")"
    printf '#include "%s"\n' "$header" >>"$tree/$file"
  done
  local out status=0
  out="$("$check" "$tree" 2>&1)" || status=$?
  if [ "$expected" = pass ] && [ "$status" -ne 0 ]; then
    echo "FAIL $name: the check refused a right-way tree: $out" >&2
    failures=$((failures + 1))
  elif [ "$expected" = fail ] && { [ "$status" -eq 0 ] || ! grep -q "${1%%=*}" <<<"$out"; }; then
    echo "FAIL $name: the check let a wrong-way include through (status $status): $out" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

right_way=(
  src/workspace/app/app.cpp=host/tty.h src/workspace/pane/pane.cpp=emulation/terminal.h
  src/emulation/stream.cpp=graphics/command.h src/emulation/slice.cpp=simd/utf8.h
  src/graphics/parser.cpp=simd/base64.h src/graphics/placement.cpp=screen/pin.h
  src/screen/page.cpp=core/log.h src/host/renderer.cpp=core/cursor_position.h
  tests/emulation/stream_test.cpp=simd/support/utf8_reference.h
)
case_ right-way pass "${right_way[@]}"
case_ screen-holds-the-image-store pass src/screen/screen.h=graphics/image_storage.h
case_ a-generator-writes-two-libraries pass src/host/tables_gen/gen.cc=emulation/codepoint_properties.h
case_ not-a-folder pass src/host/x.cpp=tree_sitter/api.h
case_ screen-includes-host fail src/screen/formatter_styles.cpp=host/cursor_position.h "${right_way[@]}"
case_ graphics-includes-emulation fail src/graphics/command_parser.cpp=emulation/simd/base64.h
case_ core-includes-screen fail src/core/log.h=screen/page.h
case_ simd-includes-emulation fail src/simd/utf8.cpp=emulation/stream.h
case_ emulation-includes-workspace fail src/emulation/stream.cpp=workspace/pane.h
case_ host-includes-emulation fail src/host/width.cpp=emulation/terminal.h
case_ a-host-test-includes-workspace fail tests/host/tty_test.cpp=workspace/app.h
# The workspace's folders by concern, in their own order.
workspace_right_way=(
  src/workspace/app/app.h=workspace/draw/draw_reuse.h src/workspace/draw/draw_image.cpp=workspace/image/mosaic.h
  src/workspace/editor/operators.cpp=workspace/text/utf8_steps.h src/workspace/pane/pane.h=workspace/syntax/highlight.h
  src/workspace/shell/pty_outbox.h=workspace/pane/pane.h src/workspace/layout/layout.h=workspace/pane/pane.h
  src/workspace/image/image_pane.cpp=workspace/image/mosaic.h src/workspace/app/app_main.cpp=host/tty.h
  tests/workspace/editor/normal_mode_test.cpp=workspace/app/support/app_fixture.h
)
case_ workspace-folders-right-way pass "${workspace_right_way[@]}"
case_ draw-includes-app fail src/workspace/draw/draw_pane.cpp=workspace/app/app.h "${workspace_right_way[@]}"
case_ pane-includes-image fail src/workspace/pane/pane_spawn.cpp=workspace/image/image_pane.h
case_ text-includes-syntax fail src/workspace/text/line_cells.h=workspace/syntax/highlight.h
case_ a-workspace-folder-out-of-the-order fail src/workspace/misc/x.cpp=workspace/text/motions.h

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
