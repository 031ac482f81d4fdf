#!/usr/bin/env bash
# Installs what is missing, builds everything with assertions, integrity
# checks, AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
# runs every test, then builds and runs the fuzz targets for a bounded time
# (scripts/fuzz.sh). Fails when a build step, a test or a fuzzer fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTOLVIK_SANITIZE=ON -DTOLVIK_WERROR=ON >/dev/null
cmake --build build-test -j "$(nproc)"
cd build-test
ctest --output-on-failure -j "$(nproc)"
cd ..
scripts/fuzz.sh
