#!/bin/bash
# Fuzz smoke: builds the libFuzzer targets with clang (address and undefined behaviour sanitizers), then for
# each target replays its checked-in corpus fuzz/corpus/<target>/ (if present) once as regression inputs and
# fuzzes it for FUZZ_SECONDS (default 60) from its generated seeds plus that corpus. FUZZ_JOBS targets (default:
# one per core, at most 4) run at once, each into a log of its own; a target's log is printed when it fails.
# New inputs go to a private scratch folder, never into the checked-in corpus; a crash's input is kept in
# build/fuzz/artifacts/. Fails when any target crashes, leaks or trips a sanitizer.
set -e
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${FUZZ_SECONDS:-60}"
JOBS="${FUZZ_JOBS:-$(nproc)}"
[ "$JOBS" -gt 4 ] && JOBS=4
[ "$JOBS" -lt 1 ] && JOBS=1
BUILD=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_BUILD_FUZZ=ON \
    -DTORVANE_BUILD_TESTS=OFF -DTORVANE_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER="$PWD/cmake/compile-launcher.sh" -DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/cmake/compile-launcher.sh"
cmake --build "$BUILD" -j 2
mkdir -p "$BUILD/artifacts"
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

# One target: its seeds, its checked-in corpus once, then the timed run. Output goes to the caller's log.
fuzz_one() {
    local target="$1" name work seeds corpus=""
    name=$(basename "$target")
    work="$SCRATCH/$name"
    seeds="$SCRATCH/$name-seeds"
    mkdir "$work" "$seeds"
    # A target that makes no seeds of its own ignores the option and, with -runs=0, runs nothing.
    if ! "$target" --make-seeds "$seeds" -runs=0; then
        echo "fuzz: $name could not make its seeds"
        return 1
    fi
    if [ -d "fuzz/corpus/$name" ]; then
        corpus="fuzz/corpus/$name"
        echo "fuzz: $name replays $(find "$corpus" -type f | wc -l) checked-in inputs"
        "$target" -runs=0 -timeout=25 -artifact_prefix="$BUILD/artifacts/$name-" "$corpus" || return 1
    fi
    echo "fuzz: $name for $SECONDS_PER_TARGET s from $(find "$seeds" -type f | wc -l) seeds"
    # shellcheck disable=SC2086  # corpus is one folder or nothing
    "$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$BUILD/artifacts/$name-" "$work" "$seeds" $corpus
}

# Prints how a finished target ended; its whole log when it failed.
report() {
    local name="$1" status="$2" log="$SCRATCH/$1.log"
    if [ "$status" = 0 ]; then
        echo "fuzz: $name passed, $(awk '/number_of_executed_units/ { print $NF }' "$log") inputs"
    else
        cat "$log"
        echo "fuzz: $name FAILED (exit $status)"
    fi
}

declare -A running  # pid -> target name
failed=0
finish_one() {
    local pid status=0
    wait -n -p pid || status=$?
    report "${running[$pid]}" "$status"
    [ "$status" = 0 ] || failed=1
    unset "running[$pid]"
}
found=0
for target in "$BUILD"/bin/*_fuzz; do
    [ -x "$target" ] || continue
    found=1
    while [ "${#running[@]}" -ge "$JOBS" ]; do
        finish_one
    done
    name=$(basename "$target")
    fuzz_one "$target" >"$SCRATCH/$name.log" 2>&1 &
    running[$!]="$name"
done
while [ "${#running[@]}" -gt 0 ]; do
    finish_one
done
if [ "$found" = 0 ]; then
    echo "fuzz: no fuzz targets were built"
    exit 1
fi
exit "$failed"
