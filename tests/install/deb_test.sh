#!/usr/bin/env bash
# Builds the Debian package with cpack and checks its control data and contents.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null)
deb=$(find "$work/out" -maxdepth 1 -name 'reclib-suite_1.0.0_*.deb' -print -quit)
[ -n "$deb" ] || fail "no package written"
dpkg-deb --field "$deb" Package | grep -qx reclib-suite || fail "package name"
dpkg-deb --field "$deb" Depends | grep -q libc6 || fail "depends"
dpkg-deb -c "$deb" | awk '{print $6 $7 $8}' > "$work/list"
for f in ./usr/lib/libreclib.so.1.0.0 ./usr/lib/libreclib.so.1-\>libreclib.so.1.0.0 \
         ./usr/lib/liborthokit.so.1.0.0 ./usr/lib/liborthokit.so.1-\>liborthokit.so.1.0.0 \
         ./usr/lib/MainUS.DIC ./usr/lib/MainUK.DIC \
         ./usr/include/reclib.h ./usr/include/reclib/tables.h ./usr/include/orthokit.h \
         ./usr/lib/pkgconfig/reclib.pc ./usr/lib/pkgconfig/orthokit.pc \
         ./usr/lib/cmake/reclib/reclibConfig.cmake ./usr/lib/cmake/orthokit/orthokitConfig.cmake \
         ./usr/bin/reclib ./usr/bin/orthokit ./usr/bin/visitlog ./usr/bin/portspd \
         ./usr/share/man/man1/reclib.1 ./usr/share/man/man1/portspd.1 \
         ./usr/lib/python3/dist-packages/reclib/__init__.py; do
  grep -qxF -- "${f//\\/}" "$work/list" || fail "$f not in the package"
done
# The unpacked tree is usable: pkg-config resolves its paths relative to the .pc file.
dpkg-deb -x "$deb" "$work/root"
[ "$(PKG_CONFIG_PATH=$work/root/usr/lib/pkgconfig pkg-config --variable=libdir reclib)" -ef "$work/root/usr/lib" ] \
  || fail "pkg-config libdir of the unpacked package"
echo "deb test: ok"
