#!/usr/bin/env bash
# End-to-end look at the renderer in a real terminal: runs render_demo in a
# 100 × 30 tmux pane on a private tmux server, checks the text the pane
# shows, then asks for the second frame and checks that the pane received
# only the changed cells. Prints the bytes of the second frame.
#
#   tools/render_demo_tmux.sh [path/to/render_demo]
#
# Without an argument it builds render_demo first, in the release tree
# build/ that scripts/run.sh uses (configuring it the same way when needed).
set -euo pipefail
given=""
[ $# -gt 0 ] && given=$(realpath "$1")
cd "$(dirname "$0")/.."

command -v tmux >/dev/null || { echo "tmux is needed: apt-get install tmux" >&2; exit 1; }
if [ -z "$given" ]; then
  scripts/install-deps.sh
  [ -f build/CMakeCache.txt ] ||
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTOLVIK_TESTS=OFF -DTOLVIK_BENCHMARKS=OFF >/dev/null
  cmake --build build --target render_demo -j "$(nproc)"
fi
demo=${given:-$(realpath build/tools/render_demo)}
socket="render-demo-$$"
capture=$(mktemp)
tmux=(tmux -L "$socket" -f /dev/null)
trap '"${tmux[@]}" kill-server 2>/dev/null || true; rm -f "$capture"' EXIT

fail() { echo "FAIL: $*" >&2; "${tmux[@]}" capture-pane -t demo -p >&2 || true; exit 1; }

# Polls the pane (at most 5 s) until its text matches the pattern.
wait_for() {
  for _ in $(seq 50); do
    "${tmux[@]}" capture-pane -t demo -p | grep -q -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed '$1'"
}

"${tmux[@]}" new-session -d -s demo -x 100 -y 30 "bash --norc --noprofile"
"${tmux[@]}" pipe-pane -t demo -o "cat >> $capture"
"${tmux[@]}" send-keys -t demo "exec $demo" Enter
wait_for "render demo, frame 1"

screen=$("${tmux[@]}" capture-pane -t demo -p)
for line in "  tolvik render demo, frame 1" \
            "  ╭──────────────────────────────────────────────────────╮" \
            "  │ Each frame is drawn whole into cells; the renderer   │" \
            "  │ This is frame 1; press a key for the next one, q to  │" \
            "  ╰──────────────────────────────────────────────────────╯"; do
  grep -qxF -- "$line" <<<"$screen" || fail "line missing from frame 1: '$line'"
done

before=$(stat -c %s "$capture")
"${tmux[@]}" send-keys -t demo n
wait_for "render demo, frame 2"
wait_for "This is frame 2;"
# The frame ends with the synchronized-output end; wait until it is all in.
for _ in $(seq 50); do
  tail -c 8 "$capture" | grep -q $'\e\[?2026l' && break
  sleep 0.1
done
frame2=$(tail -c +"$((before + 1))" "$capture")
bytes=${#frame2}
echo "second frame: $bytes bytes"
printf '%s' "$frame2" | od -An -c | tr -s ' ' | head -20
grep -q "Each frame" <<<"$frame2" && fail "the second frame rewrote unchanged text"
[ "$bytes" -lt 200 ] || fail "the second frame took $bytes bytes"
screen2=$("${tmux[@]}" capture-pane -t demo -p)
[ "$(sed 's/frame 1/frame 2/g' <<<"$screen")" = "$screen2" ] || fail "frame 2 differs beyond the frame number"

"${tmux[@]}" send-keys -t demo q
for _ in $(seq 50); do "${tmux[@]}" has-session -t demo 2>/dev/null || break; sleep 0.1; done
echo "OK"
