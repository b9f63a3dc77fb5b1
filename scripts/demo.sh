#!/bin/sh
# Builds the default preset, writes the single-board demo package, runs one update job with it into a
# fresh simulated unit (a blank 8 MiB flash image) and shows what the unit reports afterwards.
set -e
cd "$(dirname "$0")/.."
cmake --preset default
cmake --build --preset default
OUT=build/default
CLI="$OUT/bin/torvane-cli"
PACKAGE="$OUT/demo.dkv"
IMAGE="$OUT/demo-unit.img"
LOG="$OUT/demo-update.log"
# A blank unit has no board name yet, so the demo package carries one program entry, which any board takes.
"$OUT/bin/dkvpack" --demo "$PACKAGE" --demo-board K27A
"$CLI" inspect "$PACKAGE"
rm -f "$IMAGE"
echo
echo "Updating a fresh simulated unit ($IMAGE); progress and log in $LOG"
if ! "$CLI" --unit-image "$IMAGE" update "$PACKAGE" 2>"$LOG"; then
    tail -n 1 "$LOG"
    exit 1
fi
echo
"$CLI" --unit-image "$IMAGE" info 2>>"$LOG"
