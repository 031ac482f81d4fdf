#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang 14 (ASan/UBSan, checks on)
# and runs each for a bounded, seeded time. FUZZ_SECONDS sets the time per
# target (default 20); 0 skips the fuzz step (libFuzzer would read 0 as "no
# limit"). Fails when a build step fails or a fuzzer finds a crash. Ends with
# one summary line: targets, runs, seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "fuzz: FUZZ_SECONDS must be a whole number of seconds, not '$seconds'" >&2
  exit 2
fi
if [ "$seconds" -eq 0 ]; then
  echo "fuzz: skipped (FUZZ_SECONDS=0)"
  exit 0
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DTOLVIK_FUZZ=ON \
  -DTOLVIK_TESTS=OFF -DTOLVIK_BENCHMARKS=OFF -DTOLVIK_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"
# Whatever a target writes to a temporary directory stays in the build tree.
export TMPDIR="$PWD/build-fuzz/tmp"
mkdir -p "$TMPDIR"
shopt -s nullglob
targets=0
runs=0
start=$SECONDS
for fuzzer in build-fuzz/fuzzers/*_fuzz; do
  name="$(basename "$fuzzer")"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  dict=()
  [ -f "fuzz/$name.dict" ] && dict+=("-dict=fuzz/$name.dict")
  # Every key the editor target presses walks the whole text (the editor's
  # own line split and the checks after the key), so one input costs keys
  # times text: inputs of at most 4 KiB keep it at hundreds of runs a second.
  # Its larger texts are replayed by CTest from fuzz/regressions/.
  len=()
  [ "$name" = editor_keys_fuzz ] && len+=("-max_len=4096")
  echo "fuzzing $name for ${seconds}s"
  log="build-fuzz/$name.log"
  "$fuzzer" -seed=1 -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" "${len[@]}" \
    -artifact_prefix="build-fuzz/$name-" "$work" "${seeds[@]}" 2>"$log" \
    || { tail -n 60 "$log"; exit 1; }
  n="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)"
  runs=$((runs + ${n:-0}))
  targets=$((targets + 1))
done
echo "fuzz: $targets targets, $runs runs, $((SECONDS - start)) s"
