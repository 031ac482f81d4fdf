#!/usr/bin/env bash
# Installs what is missing, builds the optimized program and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Configured once: the build runs CMake again by itself when a CMakeLists.txt,
# the grammar lock or script changed, or the grammar cache went away.
# Ninja: with nothing to rebuild it answers in milliseconds, where make's
# dependency scan takes seconds. A tree configured for make stays so.
if [ ! -f build/CMakeCache.txt ] || { [ ! -f build/build.ninja ] && [ ! -f build/Makefile ]; }; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVIK_TESTS=OFF -DTOLVIK_BENCHMARKS=OFF >/dev/null
fi
# Ninja's two lines for a build with nothing to do (its glob check and "no
# work to do") are left out; what a real build prints, errors included, shows.
cmake --build build --target tolvik -j "$(nproc)" |
  { grep --line-buffered -v -E '^\[0/[0-9]+\] Re-checking globbed directories\.\.\.$|^ninja: no work to do\.$' || true; }
exec ./build/tolvik "$@"
