#!/bin/sh
# Builds Kestrix twice and runs every test on both builds: a release build
# with warnings as errors, and a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Then fuzzes the answer handling and the window
# fed over loopback, a minute each.
# Every test runs in a network namespace of its own; this needs root (or
# user namespaces).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

# At the end, whatever happens: the tests the ctest runs skipped, and why.
# Under CI (CI=true) the lab fails instead of skipping.
skipped() {
    for b in build-test build-asan; do
        grep -qs '^The following tests did not run:' "$b/ctest.log" || continue
        echo "$b: tests that did not run:"
        sed -n '/^The following tests did not run:/,/^$/ { /did not run/d; /^$/d; p; }' "$b/ctest.log"
        awk '/^[0-9]+\/[0-9]+ Test: / { t = $3 } /^SKIP: / { print "\t" t ": " $0 }' \
            "$b/Testing/Temporary/LastTest.log"
    done
}
rm -f build-test/ctest.log build-asan/ctest.log
trap 'skipped || :' EXIT

# The benchmarks are built, so they keep compiling, but not run.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DKESTRIX_WERROR=ON -DKESTRIX_BENCH=ON
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -O ctest.log)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_WERROR=ON -DKESTRIX_SANITIZE=ON
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -O ctest.log)

CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_TESTS=OFF -DKESTRIX_FUZZ=ON
cmake --build build-fuzz -j"$jobs" --target fuzz_answer fuzz_window
# Each target for a bounded time in a network namespace of its own, with
# inputs up to full-size datagrams: one for the answer helpers, two and
# their lengths for the window. Qt keeps its caches to the end, so leaks in
# the window are left to the valgrind test.
mkdir -p build-fuzz/findings
fuzz() { # TARGET MAX_LEN DETECT_LEAKS
    rm -rf "build-fuzz/corpus-$1" && mkdir -p "build-fuzz/corpus-$1"
    ASAN_OPTIONS=detect_leaks=$3 tests/netns-run.sh "build-fuzz/fuzz/fuzz_$1" \
        -max_total_time="${FUZZ_SECONDS:-60}" -max_len="$2" \
        -artifact_prefix=build-fuzz/findings/ "build-fuzz/corpus-$1" "fuzz/corpus-$1"
}
fuzz answer 65507 1
fuzz window 140000 0
