#!/bin/sh
# Builds Kestrix twice and runs every test on both builds: a release build
# with warnings as errors, and a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Then fuzzes the answer handling for a minute.
# Every test runs in a network namespace of its own; this needs root (or
# user namespaces).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

# The benchmarks are built, so they keep compiling, but not run.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DKESTRIX_WERROR=ON -DKESTRIX_BENCH=ON
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_WERROR=ON -DKESTRIX_SANITIZE=ON
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure)

CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_TESTS=OFF -DKESTRIX_FUZZ=ON
cmake --build build-fuzz -j"$jobs" --target fuzz_answer
rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus build-fuzz/findings
build-fuzz/fuzz/fuzz_answer -max_total_time="${FUZZ_SECONDS:-60}" \
    -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus fuzz/corpus
