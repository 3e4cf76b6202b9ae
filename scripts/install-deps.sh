#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the tools and the scripts need, and any
# named, when one is missing.
#   scripts/install-deps.sh [PACKAGE...]
#   scripts/install-deps.sh --list   prints the packages it always installs
set -euo pipefail
always=(cmake ninja-build g++ pkg-config git clang-format abigail-tools
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev help2man chromium)
if [ "${1:-}" = "--list" ]; then
  echo "${always[@]}"
  exit 0
fi
packages=("${always[@]}" "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q -o DPkg::Lock::Timeout=300 "${missing[@]}"
fi
