#!/usr/bin/env bash
# Lays out Debian's arm64 builds of libc++ and libc++abi (with libunwind, which they link)
# under PREFIX/root, once, from the packages themselves: apt-get downloads them with a
# package list of its own in a temporary folder and dpkg-deb unpacks them; nothing is
# installed. Through multiarch they cannot be installed beside the amd64 ones that the
# native Clang build uses: each architecture's package puts its own build of the libraries
# at the same paths under /usr/lib/llvm-14/lib, and dpkg refuses the overwrite.
#   scripts/arm64-libcxx.sh PREFIX
set -euo pipefail
prefix="$1"
root="$prefix/root"
[ -f "$root/usr/lib/llvm-14/lib/libc++.so.1" ] && exit 0
packages=(libc++-14-dev libc++abi-14-dev libc++1-14 libc++abi1-14 libunwind-14-dev libunwind-14)
work="$(mktemp -d "${TMPDIR:-/tmp}/orvek-arm64-libcxx-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
apt=(-q -o APT::Architectures=arm64 -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache")
[ "$(id -u)" -ne 0 ] || apt+=(-o APT::Sandbox::User=root)
echo "Unpacking Debian's arm64 libc++ into $root"
apt-get "${apt[@]}" update >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
(cd "$work/debs" && apt-get "${apt[@]}" download "${packages[@]/%/:arm64}") >>"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }
rm -rf "$root.partial"
mkdir -p "$root.partial"
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$root.partial"; done
mv "$root.partial" "$root"
