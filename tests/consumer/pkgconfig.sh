#!/usr/bin/env bash
# Builds the consumer programs against an installed tree through pkg-config and runs them.
# Usage: pkgconfig.sh PREFIX WORKDIR
set -euo pipefail
prefix=$1 work=$2 here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
cc -std=c99 -Wall -Wextra -pedantic -Werror "$here/main.c" $(pkg-config --cflags --libs tessary-sparse) \
   -Wl,-rpath,"$prefix/lib" -o "$work/consumer_c"
c++ -std=c++17 -Wall -Wextra -Werror "$here/main.cpp" $(pkg-config --cflags --libs tessary-sparse) \
   -Wl,-rpath,"$prefix/lib" -o "$work/consumer_cxx"
"$work/consumer_c"
"$work/consumer_cxx"
