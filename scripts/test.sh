#!/bin/sh
# Builds Kestrix twice and runs every test on both builds: a release build
# with warnings as errors, and a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Then fuzzes the answer handling and the window
# fed over loopback, a minute each.
# Every step runs even when one before it failed (but a build's tests or
# fuzzing need that build); at the end it lists what failed and what was
# skipped, and exits 1 if anything failed.
# Every test runs in a network namespace of its own; this needs root (or
# user namespaces).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

failed=""
# step NAME COMMAND...: runs the command; a failure is kept for the end.
step() {
    name=$1
    shift
    rc=0
    "$@" || rc=$?
    if [ "$rc" != 0 ]; then
        echo "test.sh: $name failed (exit code $rc)" >&2
        failed="$failed	$name
"
    fi
    return "$rc"
}

# At the end, whatever happens: the tests the ctest runs skipped, and why
# (under CI, CI=true, the lab fails instead of skipping), and what failed.
summary() {
    for b in build-test build-asan; do
        grep -qs '^The following tests did not run:' "$b/ctest.log" || continue
        echo "$b: tests that did not run:"
        sed -n '/^The following tests did not run:/,/^$/ { /did not run/d; /^$/d; p; }' "$b/ctest.log"
        awk '/^[0-9]+\/[0-9]+ Test: / { t = $3 } /^SKIP: / { print "\t" t ": " $0 }' \
            "$b/Testing/Temporary/LastTest.log"
    done
    if [ -n "$failed" ]; then
        printf 'test.sh: failed:\n%s' "$failed"
        exit 1
    fi
}
rm -f build-test/ctest.log build-asan/ctest.log
trap 'summary' EXIT

# build DIR CMAKE_ARGS...: configures and builds.
build() {
    dir=$1
    shift
    cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j"$jobs"
}
# run_tests DIR: the whole suite on that build.
run_tests() {
    (cd "$1" && ctest --output-on-failure -O ctest.log)
}

# The benchmarks are built, so they keep compiling, but not run.
if step "release build" build build-test -DCMAKE_BUILD_TYPE=Release -DKESTRIX_WERROR=ON \
    -DKESTRIX_BENCH=ON; then
    step "release tests" run_tests build-test || :
fi

if step "sanitizer build" build build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_WERROR=ON \
    -DKESTRIX_SANITIZE=ON; then
    step "sanitizer tests" run_tests build-asan || :
fi

fuzz_build() {
    CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_TESTS=OFF \
        -DKESTRIX_FUZZ=ON && cmake --build build-fuzz -j"$jobs" --target fuzz_answer fuzz_window
}
# Each target for a bounded time in a network namespace of its own, with
# inputs up to full-size datagrams: one for the answer helpers, two and
# their lengths for the window. Qt keeps its caches to the end, so leaks in
# the window are left to the valgrind test.
fuzz() { # TARGET MAX_LEN DETECT_LEAKS
    rm -rf "build-fuzz/corpus-$1" && mkdir -p "build-fuzz/corpus-$1" build-fuzz/findings &&
        ASAN_OPTIONS=detect_leaks=$3 tests/netns-run.sh "build-fuzz/fuzz/fuzz_$1" \
            -max_total_time="${FUZZ_SECONDS:-60}" -max_len="$2" \
            -artifact_prefix=build-fuzz/findings/ "build-fuzz/corpus-$1" "fuzz/corpus-$1"
}
if step "fuzz build" fuzz_build; then
    step "fuzzing the answer helpers" fuzz answer 65507 1 || :
    step "fuzzing the window" fuzz window 140000 0 || :
fi
