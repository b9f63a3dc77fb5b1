#!/bin/sh
# The long form of the interruption test: an update of the demo package cut off at POINTS report counts
# spread over it (default 400) and by KILLS kills of torvane-cli at random times (default 60); prints how
# many were tried and how many the next update repaired, and every state info found the unit in.
set -e
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target update_interruption_test torvane-cli
TORVANE_INTERRUPTION_POINTS="${1:-400}" TORVANE_INTERRUPTION_KILLS="${2:-60}" \
    build/default/bin/update_interruption_test
