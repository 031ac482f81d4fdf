#!/usr/bin/env bash
# Installs what is missing, builds everything with assertions, integrity
# checks, AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
# and runs every test. Fails when a build step or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTOLVIK_SANITIZE=ON -DTOLVIK_WERROR=ON >/dev/null
cmake --build build-test -j "$(nproc)"
cd build-test
ctest --output-on-failure -j "$(nproc)"
