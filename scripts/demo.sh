#!/bin/sh
# Builds the default preset, writes the demo package to build/default/demo.dkv and shows what it holds.
set -e
cd "$(dirname "$0")/.."
cmake --preset default
cmake --build --preset default
./build/default/bin/dkvpack --demo build/default/demo.dkv
./build/default/bin/torvane-cli inspect build/default/demo.dkv
