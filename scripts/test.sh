#!/bin/sh
# Configures, builds and runs the whole test suite under a preset (default, asan or tsan).
set -e
cd "$(dirname "$0")/.."
PRESET="${1:-default}"
cmake --preset "$PRESET"
cmake --build --preset "$PRESET"
ctest --preset "$PRESET"
