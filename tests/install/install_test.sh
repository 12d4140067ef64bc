#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the layout, builds the host with pkg-config
# and with find_package, runs both, and runs the installed programs and Python package.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
libdir=$(dirname "$(find "$prefix" -name libreclib.so.1 -print -quit)")
[ -n "$libdir" ] || fail "libreclib.so.1 not installed"
for lib in reclib orthokit; do
  [ -f "$libdir/lib$lib.so.1.0.0" ] || fail "lib$lib.so.1.0.0 missing"
  [ "$(readlink "$libdir/lib$lib.so.1")" = "lib$lib.so.1.0.0" ] || fail "lib$lib.so.1 link"
  [ "$(readlink "$libdir/lib$lib.so")" = "lib$lib.so.1" ] || fail "lib$lib.so link"
  readelf -d "$libdir/lib$lib.so.1.0.0" | grep -q "SONAME.*\[lib$lib.so.1\]" || fail "soname of lib$lib"
  [ -f "$libdir/pkgconfig/$lib.pc" ] || fail "$lib.pc missing"
  [ -f "$libdir/cmake/$lib/${lib}Config.cmake" ] || fail "${lib}Config.cmake missing"
done
for f in include/reclib.h include/reclib/tables.h include/reclib/ndx.h include/orthokit.h \
         bin/reclib bin/orthokit bin/visitlog bin/portspd share/reclib/customers.csv; do
  [ -e "$prefix/$f" ] || fail "$f missing"
done
for page in reclib orthokit visitlog portspd; do
  [ -f "$prefix/share/man/man1/$page.1" ] || fail "man page $page.1 missing"
done
# The spell checker finds its dictionaries beside the installed library.
[ -f "$libdir/MainUS.DIC" ] && [ -f "$libdir/MainUK.DIC" ] || fail "dictionaries not beside liborthokit"
# ... and its GTK dialog module there too, when the build made one.
if [ -f "$build/lib/liborthokit-gtk.so" ]; then
  [ -f "$libdir/liborthokit-gtk.so" ] || fail "GTK dialog module not beside liborthokit"
fi

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion reclib)" = "1.0.0" ] || fail "pkg-config version"
mkdir "$work/pc"
# shellcheck disable=SC2046
cc -Wall -Werror "$here/host/host.c" -o "$work/pc/host" $(pkg-config --cflags --libs reclib orthokit) \
  -Wl,-rpath,"$(pkg-config --variable=libdir reclib)"
expected='reclib: record 1 NAME=Wagner               BORN=19700501
orthokit: color 1 colur 0'
[ "$("$work/pc/host" "$work/pc")" = "$expected" ] || fail "pkg-config host: $("$work/pc/host" "$work/pc" 2>&1)"

# find_package
cmake -S "$here/host" -B "$work/cm" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cm" >/dev/null
[ "$("$work/cm/host" "$work/cm")" = "$expected" ] || fail "find_package host"

# The installed programs run on the installed libraries.
used=$(ldd "$prefix/bin/reclib" | awk '/libreclib.so.1 =>/ {print $3}')
[ "$used" -ef "$libdir/libreclib.so.1" ] || fail "reclib uses $used, not the installed library"
"$prefix/bin/reclib" load "$work/p.dbf" --schema "NAME C 20, NOTES M" --from - <<<$'NAME,NOTES\nAda,first\n' >/dev/null
"$prefix/bin/reclib" dump "$work/p.dbf" --format jsonl | grep -q '"NOTES":"first"' || fail "installed reclib"
printf 'The colur of the sky\n' > "$work/t.txt"
[ "$("$prefix/bin/orthokit" -d MainUS.DIC -l "$work/t.txt")" = "colur" ] || fail "installed orthokit"
"$prefix/bin/portspd" >/dev/null 2>&1 && fail "portspd without arguments must fail"

# The Python package of the prefix finds the prefix's library.
PYTHONPATH=$prefix/lib/python3/dist-packages RECLIB_LIBRARY= /usr/bin/python3 -c '
import sys, reclib, reclib._lib as l
assert l.lib._name.startswith(sys.argv[1]), l.lib._name
with reclib.Table(sys.argv[2]) as t:
    assert [r["NOTES"] for r in t] == ["first"], list(t)
' "$prefix" "$work/p.dbf" || fail "installed Python package"
echo "install test: ok"
