#!/usr/bin/env bash
# Installs what is missing, builds the optimized program and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTOLVIK_TESTS=OFF -DTOLVIK_BENCHMARKS=OFF >/dev/null
cmake --build build --target tolvik -j "$(nproc)"
exec ./build/tolvik "$@"
