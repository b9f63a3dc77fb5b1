#!/bin/sh
# Builds the Debian package of Torvane: a release build for the /usr prefix in build/package, then CPack.
# The package is left in build/package (torvane_VERSION_ARCH.deb); lintian checks it when it is installed.
set -e
cd "$(dirname "$0")/.."
OUT=build/package
# Debian's hardening flags (stack protector, fortified functions, read-only relocations bound at start).
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS
cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTORVANE_BUILD_TESTS=OFF -DTORVANE_BUILD_BENCH=OFF
cmake --build "$OUT" -j 2
(cd "$OUT" && cpack -G DEB)
for DEB in "$OUT"/*.deb; do
    echo "package: $DEB"
    if command -v lintian >/dev/null 2>&1; then
        lintian --fail-on error "$DEB"
    fi
done
