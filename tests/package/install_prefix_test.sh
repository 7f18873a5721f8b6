#!/usr/bin/env bash
# The library as a user links and installs it by hand, without packages:
# 1. the build tree's own package files work: a C program built through
#    PKG_CONFIG_PATH=<build>/tivren (tivren-uninstalled.pc) and one through
#    -Dtivren_DIR=<build>/tivren run from the build tree and send the same bytes;
# 2. `cmake --install <build> --prefix P` into a fresh folder: a program built
#    against P (pkg-config and find_package) finds the bitmaps under P, not
#    under the prefix the build was configured for, and still does once P is
#    moved elsewhere; the installed TivrenDemo's library is P's.
#   install_prefix_test.sh BUILD_DIR CONFIGURED_DATADIR
set -uo pipefail
build=$1 configured=$2
here=$(cd "$(dirname "$0")" && pwd)
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
step() { echo "--- $*"; }
for tool in cc cmake pkg-config od xxd; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/deps installs it)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# A program that downloads the logo Look.bmp by bare name and prints the
# package consumer's receipt, on the port named RECEIPT.
cat >logo.c <<'C'
#include <TivrenFuncs.h>
#include <stdio.h>
int main(void)
{
    if (POS_Open("RECEIPT", 0, 0, 0, 0, 0) != POS_SUCCESS) return 1;
    int result = POS_PreDownloadBmpToRAM("Look.bmp", 7);
    if (result != POS_SUCCESS) fprintf(stderr, "logo: POS_PreDownloadBmpToRAM gave %d\n", result);
    return POS_Close() == POS_SUCCESS && result == POS_SUCCESS ? 0 : 2;
}
C
cmake_project() { # FOLDER SOURCE
  mkdir -p "$1"
  cat >"$1/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(tivren 1.22 REQUIRED)
add_executable(consumer $2)
target_link_libraries(consumer PRIVATE tivren::tivren)
CMAKE
}

step "the build tree's tivren-uninstalled.pc"
[[ ! -e $build/tivren/tivren.pc ]] || fail "$build/tivren/tivren.pc is left in the build tree, pointing at no installation"
flags=$(PKG_CONFIG_PATH=$build/tivren pkg-config --cflags --libs tivren) || fail "pkg-config tivren with PKG_CONFIG_PATH=$build/tivren"
# shellcheck disable=SC2086
if cc -Wall -Werror -o pc-consumer "$here/consumer.c" $flags; then
  env -u LD_LIBRARY_PATH TIVREN_PORT_RECEIPT="file:$work/pc.bin" ./pc-consumer || fail "pc-consumer exited with $?"
else
  fail "cc with the build tree's pkg-config flags: $flags"
fi

step "the build tree's tivrenConfig.cmake"
cmake_project build-cmake "$here/consumer.c"
if cmake -S build-cmake -B build-cmake/out -Dtivren_DIR="$build/tivren" >build-cmake.log 2>&1 &&
  cmake --build build-cmake/out >>build-cmake.log 2>&1; then
  env -u LD_LIBRARY_PATH TIVREN_PORT_RECEIPT="file:$work/cmake.bin" ./build-cmake/out/consumer ||
    fail "the build tree's CMake consumer exited with $?"
  cmp -s pc.bin cmake.bin || fail "the two build-tree consumers sent different bytes"
else
  cat build-cmake.log
  fail "find_package(tivren) with tivren_DIR=$build/tivren"
fi
[[ -s pc.bin ]] || fail "the build-tree consumer sent nothing"

step "cmake --install --prefix $work/p"
if ! cmake --install "$build" --prefix "$work/p" >install.log 2>&1; then
  tail -20 install.log
  echo "FAIL: cmake --install (everything must be built first)"
  exit 1
fi
pc=$(find "$work/p" -name tivren.pc)
[[ -n $pc ]] || fail "no tivren.pc installed"
logos=$work/p/share/tivren
[[ -f $logos/Look.bmp && -f $logos/Ashen.bmp ]] || fail "no logos in $logos"
# Look.bmp under P becomes a picture of its own size (a 1-bit BMP, 24 x 8
# dots), so the bytes tell which file the library read, even when the
# configured prefix holds the real one.
{
  printf 'BM\x5e\0\0\0\0\0\0\0\x3e\0\0\0'                        # file header: 94 bytes, pixels at 62
  printf '\x28\0\0\0\x18\0\0\0\x08\0\0\0\x01\0\x01\0'             # 40-byte header, 24 x 8, 1 plane, 1 bit
  printf '\0\0\0\0\x20\0\0\0\0\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0' # no compression, 32 bytes, 2 colours
  printf '\0\0\0\0\xff\xff\xff\0'                                 # black, white
  for _ in 1 2 3 4 5 6 7 8; do printf '\xaa\x55\xaa\0'; done
} >"$logos/Look.bmp"
want=18000800 # width 24, height 8, two bytes each, low byte first
# GS ( L ... 30 53 30, key "07", colour 01, then width and height.
sent() { xxd -p "$1" | tr -d '\n' | grep -q "1d284c....305330303701${want}"; }

step "a program built against the installed tree, run from elsewhere"
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs tivren) || fail "pkg-config with the installed tivren.pc"
libdir=$(realpath "$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir tivren)")
[[ $libdir == "$work"/p/* ]] || fail "the installed tivren.pc's libdir is '$libdir'"
# shellcheck disable=SC2086
cc -Wall -Werror -o logo logo.c $flags -Wl,-rpath,"$libdir" || fail "cc logo.c against the installed tree"
cmake_project installed-cmake "$work/logo.c"
if cmake -S installed-cmake -B installed-cmake/out -DCMAKE_PREFIX_PATH="$work/p" \
  -DCMAKE_BUILD_RPATH="$libdir" >installed-cmake.log 2>&1 && cmake --build installed-cmake/out >>installed-cmake.log 2>&1; then
  :
else
  cat installed-cmake.log
  fail "find_package(tivren) with CMAKE_PREFIX_PATH=$work/p"
fi
mkdir -p elsewhere
for program in ./logo ./installed-cmake/out/consumer; do
  [[ -x $program ]] || continue
  lib=$(ldd "$program" | awk '/libtivren/ {print $3}')
  [[ $(realpath "$lib") == "$work"/p/* ]] || fail "$program loads libtivren from '$lib'"
  rm -f elsewhere/out.bin
  (cd elsewhere && env -u LD_LIBRARY_PATH TIVREN_DEBUG=1 TIVREN_PORT_RECEIPT="file:$work/elsewhere/out.bin" "$work/$program") ||
    fail "$program exited with $? (the logo under $work/p was not found?)"
  sent elsewhere/out.bin || fail "$program did not send $logos/Look.bmp (width and height $want); the prefix configured at build time is $configured"
done

step "the installation moved"
mv "$work/p" "$work/moved"
moved_lib=$work/moved/${libdir#"$work"/p/}
cc -Wall -Werror -o moved-logo logo.c -I"$work/moved/include" -L"$moved_lib" -Wl,-rpath,"$moved_lib" -ltivren ||
  fail "cc logo.c against the moved tree"
rm -f elsewhere/out.bin
(cd elsewhere && env -u LD_LIBRARY_PATH TIVREN_DEBUG=1 TIVREN_PORT_RECEIPT="file:$work/elsewhere/out.bin" "$work/moved-logo") ||
  fail "moved-logo exited with $?"
sent elsewhere/out.bin || fail "after the move, the logo under $work/moved was not the one sent"

demo=$(find "$work/moved" -name TivrenDemo -type f)
if [[ -n $demo ]]; then
  lib=$(ldd "$demo" | awk '/libtivren/ {print $3}')
  [[ $(realpath "$lib") == "$work"/moved/* ]] || fail "the installed TivrenDemo loads libtivren from '$lib'"
fi

if ((failed)); then
  echo "install anywhere: $failed failed"
  exit 1
fi
echo "install anywhere: build tree and installed tree both work"
