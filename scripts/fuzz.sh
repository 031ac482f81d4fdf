#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang 14 (ASan/UBSan, checks on)
# and runs each for a bounded, seeded time. FUZZ_SECONDS sets the time per
# target (default 20). Fails when a build step fails or a fuzzer finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DTOLVIK_FUZZ=ON \
  -DTOLVIK_TESTS=OFF -DTOLVIK_BENCHMARKS=OFF -DTOLVIK_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"
shopt -s nullglob
for fuzzer in build-fuzz/fuzzers/*_fuzz; do
  name="$(basename "$fuzzer")"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  dict=()
  [ -f "fuzz/$name.dict" ] && dict+=("-dict=fuzz/$name.dict")
  echo "fuzzing $name for ${seconds}s"
  "$fuzzer" -seed=1 -max_total_time="$seconds" -print_final_stats=0 "${dict[@]}" \
    -artifact_prefix="build-fuzz/$name-" "$work" "${seeds[@]}" 2>"build-fuzz/$name.log" \
    || { tail -n 60 "build-fuzz/$name.log"; exit 1; }
done
