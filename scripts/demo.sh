#!/bin/sh
# Builds the two programs it runs (default preset), writes the single-board demo package, runs one update job
# with it into a fresh simulated unit (a blank 8 MiB flash image) and shows what the unit reports afterwards.
set -e
cd "$(dirname "$0")/.."
cmake --preset default
# Only the two programs the demo runs; the tests and benchmarks are built by scripts/test.sh.
cmake --build --preset default --target torvane-cli dkvpack
OUT=build/default
CLI="$OUT/bin/torvane-cli"
PACKAGE="$OUT/demo.dkv"
IMAGE="$OUT/demo-unit.img"
# A blank unit has no board name yet, so the demo package carries one program entry, which any board takes.
"$OUT/bin/dkvpack" --demo "$PACKAGE" --demo-board K27A
"$CLI" inspect "$PACKAGE"
rm -f "$IMAGE"
echo
echo "Updating a fresh simulated unit ($IMAGE); the device log goes to ~/.local/state/torvane/torvane.log"
"$CLI" --unit-image "$IMAGE" update "$PACKAGE"
echo
"$CLI" --unit-image "$IMAGE" info
