#!/bin/sh
# Fuzz smoke: builds the libFuzzer targets with clang (address and undefined behaviour sanitizers), then for
# each target replays its checked-in corpus fuzz/corpus/<target>/ (if present) once as regression inputs and
# fuzzes it for FUZZ_SECONDS (default 60) from its generated seeds plus that corpus. New inputs go to a
# private scratch folder, never into the checked-in corpus; a crash's input is kept in build/fuzz/artifacts/.
# Ends with a failure at the first target that crashes, leaks or trips a sanitizer.
set -e
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${FUZZ_SECONDS:-60}"
BUILD=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_BUILD_FUZZ=ON \
    -DTORVANE_BUILD_TESTS=OFF -DTORVANE_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER="$PWD/cmake/compile-launcher.sh" -DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/cmake/compile-launcher.sh"
cmake --build "$BUILD" -j 2
mkdir -p "$BUILD/artifacts"
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
found=0
for target in "$BUILD"/bin/*_fuzz; do
    [ -x "$target" ] || continue
    found=1
    name=$(basename "$target")
    work="$SCRATCH/$name"
    seeds="$SCRATCH/$name-seeds"
    mkdir "$work" "$seeds"
    # A target that makes no seeds of its own ignores the option and, with -runs=0, runs nothing.
    if ! "$target" --make-seeds "$seeds" -runs=0 >"$SCRATCH/$name-seeds.log" 2>&1; then
        cat "$SCRATCH/$name-seeds.log"
        echo "fuzz: $name could not make its seeds"
        exit 1
    fi
    corpus=""
    if [ -d "fuzz/corpus/$name" ]; then
        corpus="fuzz/corpus/$name"
        echo "fuzz: $name replays $(find "$corpus" -type f | wc -l) checked-in inputs"
        "$target" -runs=0 -timeout=25 -artifact_prefix="$BUILD/artifacts/$name-" "$corpus"
    fi
    echo "fuzz: $name for $SECONDS_PER_TARGET s from $(find "$seeds" -type f | wc -l) seeds"
    # shellcheck disable=SC2086  # corpus is one folder or nothing
    "$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$BUILD/artifacts/$name-" "$work" "$seeds" $corpus
done
if [ "$found" = 0 ]; then
    echo "fuzz: no fuzz targets were built"
    exit 1
fi
