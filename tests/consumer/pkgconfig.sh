#!/usr/bin/env bash
# Builds the consumer programs against an installed tree through pkg-config and runs them:
# C and C++ against the shared library, and C with the C compiler against the static library
# alone (`pkg-config --static`, from a copy of the tree without the shared library). Checks
# that the header, the pc file and the soname state the same version.
# Usage: pkgconfig.sh PREFIX WORKDIR
set -euo pipefail
prefix=$1 work=$2 here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
pc() { PKG_CONFIG_PATH="$1/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}" pkg-config "${@:2}" tessary-sparse; }

IFS=. read -r major minor patch < <(pc "$prefix" --modversion)
version=(-DPACKAGE_VERSION_MAJOR="$major" -DPACKAGE_VERSION_MINOR="$minor" -DPACKAGE_VERSION_PATCH="$patch")
libdir=$(pc "$prefix" --variable=libdir)
soname=$(readelf -d "$libdir/libtessary_sparse.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
expected=libtessary_sparse.so.$major
((major == 0)) && expected=libtessary_sparse.so.0.$minor
[[ $soname == "$expected" ]] || { echo "soname $soname, expected $expected for version $major.$minor.$patch"; exit 1; }

cc -std=c99 -Wall -Wextra -pedantic -Werror "${version[@]}" "$here/main.c" $(pc "$prefix" --cflags --libs) \
   -Wl,-rpath,"$libdir" -o "$work/consumer_c"
c++ -std=c++17 -Wall -Wextra -Werror "$here/main.cpp" $(pc "$prefix" --cflags --libs) \
   -Wl,-rpath,"$libdir" -o "$work/consumer_cxx"
"$work/consumer_c"
"$work/consumer_cxx"

# The static link: Libs.private must name the CBLAS (as -l, not as a path to a shared
# library), the threads library and the C++ runtime.
static_prefix=$work/static-tree
rm -rf "$static_prefix" && cp -r "$prefix" "$static_prefix" && rm -f "$static_prefix"/lib/libtessary_sparse.so*
libs=$(pc "$static_prefix" --static --libs)
if grep -Eq '(^| )/[^ ]*\.so' <<<"$libs"; then echo "pkg-config --static --libs names a shared library by path: $libs"; exit 1; fi
cc -std=c99 -Wall -Wextra -pedantic -Werror "$here/main.c" $(pc "$static_prefix" --cflags) $libs -o "$work/consumer_c_static"
if readelf -d "$work/consumer_c_static" | grep -q 'libtessary_sparse'; then echo "consumer_c_static needs the shared library"; exit 1; fi
"$work/consumer_c_static"
