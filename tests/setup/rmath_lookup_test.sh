#!/usr/bin/env bash
# Configures and builds meioscan in a scratch folder while pkg-config offers a
# libRmath.pc whose include folder does not exist, as Debian's r-mathlib does
# on a machine without R itself: the build must find Rmath.h on its own.
#
#   rmath_lookup_test.sh <source-dir> <scratch-dir>
set -euo pipefail
source_dir=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/pc"
cat >"$scratch/pc/libRmath.pc" <<PC
includedir=$scratch/no-such-include
libdir=/usr/lib

Name: libRmath
Description: The Rmath function library
Version: 4.2.2
Libs: -L\${libdir} -lRmath -lm
Cflags: -I\${includedir}
PC
[ "$(PKG_CONFIG_PATH="$scratch/pc" pkg-config --variable=includedir libRmath)" = "$scratch/no-such-include" ] ||
  { echo "the scratch libRmath.pc is not the one pkg-config reads" >&2; exit 1; }
export PKG_CONFIG_PATH="$scratch/pc"
cmake -S "$source_dir" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log" >&2; exit 1; }
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
cmake --build "$scratch/build" --target meioscan -j "$jobs" >"$scratch/build.log" 2>&1 ||
  { tail -n 40 "$scratch/build.log" >&2; exit 1; }
"$scratch/build/meioscan" --version
rm -rf "$scratch"
echo "configured and built with an include folder that does not exist in libRmath.pc"
