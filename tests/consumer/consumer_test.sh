#!/usr/bin/env bash
# The library as a project outside the tree takes it. Installs the given build tree to a
# fresh prefix and moves the prefix (the install must not depend on where it was made),
# checks what it laid out, then builds the consumer in this folder six ways: with
# find_package(orvek_nfc) and with CMake's pkg-config module against the prefix, with a
# plain compiler line from pkg-config, with add_subdirectory of the checkout and with
# FetchContent of its HEAD commit (both without GoogleTest), and with add_subdirectory
# against the installed platform library taken as a foreign one (BINDER_NDK_INCLUDE_DIR,
# BINDER_NDK_LIBRARY). Each way's service and client then talk to each other in a private
# binder directory.
#   consumer_test.sh CHECKOUT BUILD_TREE CMAKE [EMULATOR]
# EMULATOR (a cross build's, e.g. "qemu-aarch64 -L /usr/aarch64-linux-gnu") runs the programs.
set -euo pipefail
source_dir=$1
build_dir=$2
cmake=$3
read -ra emulator <<<"${4:-}"
consumer_dir="$source_dir/tests/consumer"
instance="vendor.orvek.hardware.nfc.IOvNfc/consumer"

fail() {
  echo "consumer_test: $*" >&2
  exit 1
}

# The consumers are built like the build tree: same compilers, compiler and linker flags
# (those a toolchain file gives, such as the C++ runtime to use), build type and sanitizer.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
case "$(cache ORVEK_SANITIZE)" in
  address) flags="-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined" ;;
  thread) flags="-fsanitize=thread" ;;
  *) flags="" ;;
esac
flags="$(cache CMAKE_CXX_FLAGS)${flags:+ $flags}"
# The compilers CMake chose, also when a toolchain file named them.
compiler() { sed -n "s/^set(CMAKE_$1_COMPILER \"\(.*\)\")$/\1/p" "$build_dir"/CMakeFiles/*/CMake"$1"Compiler.cmake | head -1; }
cxx=$(compiler CXX)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvek-consumer-XXXXXX")
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill -KILL "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

exe_flags="$(cache CMAKE_EXE_LINKER_FLAGS)"
configure=(-G "$(cache CMAKE_GENERATOR)" -DCMAKE_MAKE_PROGRAM="$(cache CMAKE_MAKE_PROGRAM)"
  -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DCMAKE_C_COMPILER="$(compiler C)"
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags"
  -DCMAKE_EXE_LINKER_FLAGS="$flags $exe_flags"
  -DCMAKE_SHARED_LINKER_FLAGS="$flags $(cache CMAKE_SHARED_LINKER_FLAGS)"
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
toolchain=$(cache CMAKE_TOOLCHAIN_FILE)
# A cross toolchain searches packages and libraries only under its roots: the prefix is one
# (the aarch64 toolchain file's ORVEK_AARCH64_PREFIX), as the README tells users.
if [ -n "$toolchain" ]; then
  configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVEK_AARCH64_PREFIX="$work/prefix")
fi

# --- install, then move the prefix ---------------------------------------------------
"$cmake" --install "$build_dir" --prefix "$work/staged" >"$work/install.log"
mv "$work/staged" "$work/prefix"
prefix="$work/prefix"

# Exactly the public header trees, no private header.
diff <(cd "$source_dir/interfaces" && find aidl -type f | sort) \
  <(cd "$prefix/include" && find aidl -type f | sort) || fail "installed aidl/ differs"
diff <(cd "$source_dir/ndk/include" && find ndk -type f | sort) \
  <(cd "$prefix/include" && find ndk -type f | sort) || fail "installed ndk/ differs"
# The test hooks only as the component that asks for them.
diff <(cd "$source_dir/platform/include" && find android binder_host -type f ! -name testing.h | sort) \
  <(cd "$prefix/include" && find android binder_host -type f | sort) ||
  fail "installed android/ or binder_host/ differs"
"$cmake" --install "$build_dir" --prefix "$work/testing" --component testing >>"$work/install.log"
[ "$(cd "$work/testing" && find . -type f)" = "./include/binder_host/testing.h" ] ||
  fail "the testing component installed: $(cd "$work/testing" && find . -type f | tr '\n' ' ')"
[ "$(cd "$prefix/include" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')" = \
  "./aidl ./android ./binder_host ./ndk " ] || fail "unexpected folders in include/"
for f in lib/vendor.orvek.hardware.nfc-V1-ndk.so lib/libbinder_ndk.so bin/nfcctl \
  lib/cmake/orvek_nfc/orvek_nfcConfig.cmake lib/cmake/orvek_nfc/orvek_nfcConfigVersion.cmake \
  lib/pkgconfig/orvek-nfc.pc lib/pkgconfig/binder-host.pc share/man/man1/nfcctl.1 \
  share/bash-completion/completions/nfcctl; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
# The man page is nfcctl's help, every command's examples included; the completion is the
# script bash-completion loads for the program's name.
grep -qF 'nfcctl ctl ECHO' "$prefix/share/man/man1/nfcctl.1" || fail "the man page lacks ctl's examples"
grep -qF '.SH NAME' "$prefix/share/man/man1/nfcctl.1" || fail "the man page has no NAME section"
grep -qF 'complete -F _nfcctl nfcctl' "$prefix/share/bash-completion/completions/nfcctl" ||
  fail "the completion script does not complete nfcctl"
[ "$(cd "$prefix/share" && find . -type f | sort | tr '\n' ' ')" = \
  "./bash-completion/completions/nfcctl ./man/man1/nfcctl.1 " ] ||
  fail "unexpected files in share/: $(cd "$prefix/share" && find . -type f | tr '\n' ' ')"

# No installed file names the build machine's folders; binaries look for their libraries
# only relative to themselves ($ORIGIN). Debug information may name the sources.
while IFS= read -r -d '' f; do
  if [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" = "7f454c46" ]; then
    runpath=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
    IFS=: read -ra entries <<<"$runpath"
    # shellcheck disable=SC2016  # $ORIGIN is the loader's, literally
    for e in "${entries[@]}"; do
      case "$e" in '$ORIGIN' | '$ORIGIN/'*) ;; *) fail "${f#"$prefix"/} has run path \"$e\"" ;; esac
    done
  elif grep -qF -e "$source_dir" -e "$build_dir" -e "$work" "$f"; then
    fail "${f#"$prefix"/} names a folder of the build machine"
  fi
done < <(find "$prefix" -type f -print0)
"${emulator[@]}" "$prefix/bin/nfcctl" --help >/dev/null || fail "the installed nfcctl does not start"

# --- the builds ----------------------------------------------------------------
build() {  # NAME CMAKE-ARGS...
  local name=$1
  shift
  "$cmake" -S "$consumer_dir" -B "$work/$name" "${configure[@]}" "$@" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; fail "configuring the $name consumer failed"; }
  "$cmake" --build "$work/$name" >>"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; fail "building the $name consumer failed"; }
}
# The include folders a consumer's compile line holds, one per line, but those the build
# tree's own flags name (a toolchain's C++ library headers).
flag_dirs() { grep -oE -- '-(I|isystem )[^ "]+' <<<"$flags" | sed -E 's/^-(I|isystem )//' || true; }
include_dirs() {
  grep '"command"' "$1/compile_commands.json" | grep 'client\.cpp' |
    grep -oE -- '-(I|isystem )[^ "]+' | sed -E 's/^-(I|isystem )//' | sort -u |
    grep -vxF -f <(flag_dirs) || true
}

build package -DORVEK_NFC_USE=package -DCMAKE_PREFIX_PATH="$work/prefix"
[ "$(sed -n 's/^orvek_nfc_DIR:[A-Z]*=//p' "$work/package/CMakeCache.txt")" = \
  "$prefix/lib/cmake/orvek_nfc" ] || fail "find_package found another orvek_nfc"
[ "$(include_dirs "$work/package")" = "$prefix/include" ] ||
  fail "the package's include path is not just $prefix/include: $(include_dirs "$work/package")"

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
build pkg-config -DORVEK_NFC_USE=pkg-config

mkdir "$work/plain"
for program in service client; do
  # shellcheck disable=SC2046,SC2086  # word splitting of the flags is meant
  "$cxx" -std=c++17 $flags $(pkg-config --cflags orvek-nfc) "$consumer_dir/$program.cpp" \
    -o "$work/plain/consumer_$program" $exe_flags $(pkg-config --libs orvek-nfc) \
    -Wl,-rpath,"$prefix/lib" || fail "the plain pkg-config build of $program failed"
done

# A subproject, with add_subdirectory and with FetchContent: no GoogleTest, no benchmark
# library, no test registered, nothing built but the two libraries and the consumer's
# programs, and only the public headers on the consumer's include path. FetchContent clones
# the checkout at its HEAD commit, as a user's GIT_TAG names one: what is not committed is
# not in that build.
for way in subdirectory fetchcontent; do
  tree=$source_dir
  [ "$way" = fetchcontent ] && tree="$work/$way/_deps/orvek_nfc-src"
  build "$way" -DORVEK_NFC_USE="$way" -DORVEK_NFC_SOURCE_DIR="$source_dir" \
    -DORVEK_NFC_GIT_REPOSITORY="$source_dir" -DORVEK_NFC_GIT_TAG="$(git -C "$source_dir" rev-parse HEAD)" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  public_dirs=$(printf '%s\n' "$tree/interfaces" "$tree/ndk/include" "$tree/platform/include" | sort)
  built=$(cd "$work/$way" && find . \( -path ./CMakeFiles -o -path './_deps/*-src' -o -path './_deps/*-subbuild' \) -prune -o \
    -type f \( -name '*.so' -o -name '*.a' -o -perm -u+x \) -printf '%f\n' | sort | tr '\n' ' ')
  [ "$built" = "consumer_client consumer_service libbinder_ndk.so vendor.orvek.hardware.nfc-V1-ndk.so " ] ||
    fail "$way: the subproject built more than the libraries: $built"
  [ -z "$(find "$work/$way" -name CTestTestfile.cmake)" ] || fail "$way: the subproject registered tests"
  [ "$(include_dirs "$work/$way")" = "$public_dirs" ] ||
    fail "$way: the include path holds more than the public headers: $(include_dirs "$work/$way")"
done

# Against a binder library that is not this tree's: the host platform as installed, seen
# as a device sysroot would offer it (android/ headers and libbinder_ndk.so, nothing
# host-only). Only the library builds, and nothing of platform/ is compiled or included.
mkdir -p "$work/sysroot/include" "$work/sysroot/lib"
cp -r "$prefix/include/android" "$work/sysroot/include/"
cp -a "$prefix"/lib/libbinder_ndk.so* "$work/sysroot/lib/"
build foreign -DORVEK_NFC_USE=subdirectory -DORVEK_NFC_SOURCE_DIR="$source_dir" \
  -DBINDER_NDK_INCLUDE_DIR="$work/sysroot/include" \
  -DBINDER_NDK_LIBRARY="$work/sysroot/lib/libbinder_ndk.so"
built=$(cd "$work/foreign" && find . -path ./CMakeFiles -prune -o -type f \
  \( -name '*.so' -o -name '*.a' -o -perm -u+x \) -printf '%f\n' | sort | tr '\n' ' ')
[ "$built" = "consumer_client consumer_service vendor.orvek.hardware.nfc-V1-ndk.so " ] ||
  fail "foreign: built more than the library and the consumer: $built"
! grep -q "$source_dir/platform/" "$work/foreign/build.ninja" "$work/foreign/compile_commands.json" ||
  fail "foreign: the build used the host platform's sources or headers"
[ "$(include_dirs "$work/foreign")" = "$(printf '%s\n' "$source_dir/interfaces" \
  "$source_dir/ndk/include" "$work/sysroot/include" | sort)" ] ||
  fail "foreign: unexpected include path: $(include_dirs "$work/foreign")"

# --- each way's service and client ----------------------------------------------------
for way in package pkg-config plain subdirectory fetchcontent foreign; do
  export BINDER_HOST_DIR="$work/binder-$way"
  mkdir -m 0700 "$BINDER_HOST_DIR"
  "${emulator[@]}" "$work/$way/consumer_service" "$instance" >"$work/$way-service.log" 2>&1 &
  service_pid=$!
  # The client waits for the service itself, at most the platform's 20 s.
  if ! client_out=$("${emulator[@]}" "$work/$way/consumer_client" "$instance" 2>&1); then
    cat "$work/$way-service.log" >&2
    fail "$way: client failed: $client_out"
  fi
  [ "$client_out" = "consumer_client: answer ok, callback ok" ] || fail "$way: client said: $client_out"
  kill -TERM "$service_pid"
  status=0
  wait "$service_pid" || status=$?
  service_pid=""
  [ "$status" -eq 143 ] || fail "$way: service ended with $status before it was stopped"
  [ "$(cat "$work/$way-service.log")" = "consumer_service: published $instance" ] ||
    fail "$way: service said: $(cat "$work/$way-service.log")"
  echo "$way: service and client talked"
done
