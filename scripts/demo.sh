#!/bin/sh
# Builds the two programs it runs (default preset), writes the single-board demo package, runs one update job
# with it into a fresh simulated unit (an 8 MiB unit as it leaves the factory, made with make-unit) and shows
# what the unit reports afterwards.
set -e
cd "$(dirname "$0")/.."
cmake --preset default
# Only the two programs the demo runs; the tests and benchmarks are built by scripts/test.sh.
cmake --build --preset default --target torvane-cli dkvpack
OUT=build/default
CLI="$OUT/bin/torvane-cli"
PACKAGE="$OUT/demo.dkv"
IMAGE="$OUT/demo-unit.img"
# The demo package carries one program entry, for the factory unit's board K27A.
"$OUT/bin/dkvpack" --demo "$PACKAGE" --demo-board K27A
"$CLI" inspect "$PACKAGE"
rm -f "$IMAGE"
"$CLI" make-unit "$IMAGE"
echo
echo "Updating the simulated unit ($IMAGE); the device log goes to ~/.local/state/torvane/torvane.log"
"$CLI" --unit-image "$IMAGE" update "$PACKAGE"
echo
"$CLI" --unit-image "$IMAGE" info
