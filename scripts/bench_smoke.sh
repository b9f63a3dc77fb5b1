#!/bin/sh
# Benchmark smoke: builds every benchmark program of the default preset and runs each once in its short mode
# (TORVANE_BENCH_SHORT: one iteration on the smallest input, the paced wire's frames shortened), so that a
# benchmark that can no longer run fails the build. The figures of a short run mean nothing and are not judged;
# run a benchmark program without TORVANE_BENCH_SHORT for its figures. Ends with a failure at the first program
# that fails (a benchmark's own check, SkipWithError, makes its program exit 1).
set -e
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
targets=$(for source in bench/*_bench.cpp; do basename "$source" .cpp; done)
# shellcheck disable=SC2086  # one target name per word
cmake --build --preset default --target $targets
found=0
for name in $targets; do
    found=1
    start=$(date +%s)
    if ! TORVANE_BENCH_SHORT=1 QT_QPA_PLATFORM=offscreen "build/default/bin/$name" >"build/default/$name.short.txt" 2>&1; then
        cat "build/default/$name.short.txt"
        echo "bench: $name failed"
        exit 1
    fi
    echo "bench: $name ran in $(($(date +%s) - start)) s"
done
if [ "$found" = 0 ]; then
    echo "bench: no benchmark programs"
    exit 1
fi
