#!/usr/bin/env bash
# Installs the Debian packages that are missing, only those.
#
#   scripts/install-deps.sh          what the release build needs (scripts/run.sh)
#   scripts/install-deps.sh --test   that, and the test, fuzz and benchmark
#                                    toolchain (scripts/test.sh)
#
# Runs unattended (CI has no stdin); needs root, or sudo for a user.
set -euo pipefail

# The release build: compiler, build tools and the libraries linked in.
# One package a line: append new ones at the end of the list they belong to.
build_packages=(
  cmake
  g++
  make
  pkg-config
  unicode-data
  libhwy-dev
  zlib1g-dev
  libstb-dev
  libtree-sitter-dev
  ninja-build # scripts/run.sh: a build with nothing to do returns at once
)
# The grammars come from the npm registry (scripts/build-grammars.sh).
if ! command -v npm >/dev/null; then build_packages+=(npm); fi

# Tests, fuzzers and benchmarks on top of the build.
test_packages=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  clang-14
  libclang-rt-14-dev
  clang-format-14 # scripts/check-format.sh
  tmux
  python3
  libvterm-dev # peers of bench/corpus.sh, built only when found
  libtsm-dev
)

packages=("${build_packages[@]}")
case "${1:-}" in
  "") ;;
  --test) packages+=("${test_packages[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [--test]" >&2; exit 2 ;;
esac

# One dpkg-query for all: a warm run costs milliseconds.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | \
  sed -n 's/^\([^ :]*\)\(:[^ ]*\)\{0,1\} install ok installed$/\1/p' || true)"
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<< "$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing Debian packages: ${missing[*]}; run this script as root (or install sudo) to install them" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
