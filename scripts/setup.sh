#!/bin/sh
# Installs the Debian packages the build, the tests, the benchmarks and the fuzz targets (clang with its
# libFuzzer and sanitizer runtime), the style test (clang-format) and the compiler cache (ccache) need, when
# they are missing. Run as root; as another user it prints the command to run instead.
set -e
PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libminizip-dev \
libudev-dev libgtest-dev libgmock-dev libbenchmark-dev fonts-noto-cjk nlohmann-json3-dev libcli11-dev libsqlite3-dev \
qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools \
python3 curl ccache appstream desktop-file-utils clang clang-format libclang-rt-14-dev dpkg-dev file lintian man-db"
MISSING=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || MISSING="$MISSING $p"
done
if [ -z "$MISSING" ]; then
    echo "setup: every package is present"
    exit 0
fi
if [ "$(id -u)" != "0" ]; then
    echo "setup: missing packages:$MISSING"
    echo "setup: run as root: apt-get install -y$MISSING"
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends $MISSING
