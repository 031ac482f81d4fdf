#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Runs unattended (CI has no stdin); needs root or sudo to install.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  unicode-data
  libhwy-dev zlib1g-dev
  clang-14 libclang-rt-14-dev
  libvterm-dev libtsm-dev # peers of bench/corpus.sh, built only when found
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
