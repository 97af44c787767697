#!/bin/sh
# Installs what is missing, builds everything, runs every test, then builds and runs the
# tests labelled "sanitize" under AddressSanitizer+UBSan and under ThreadSanitizer.
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

for sanitizer in address thread; do
  cmake -S . -B "build-$sanitizer" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE="$sanitizer"
  cmake --build "build-$sanitizer" -j"$jobs" --target qel_sanitizer_tests
  ctest --test-dir "build-$sanitizer" -L sanitize --output-on-failure -j"$jobs"
done

# The value-type parsers under libFuzzer (clang), for a bounded time.
CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"$jobs" --target qel_fuzz_types
mkdir -p build-fuzz/corpus
./build-fuzz/qel_fuzz_types -max_total_time=60 -max_len=4096 -timeout=10 -rss_limit_mb=4096 build-fuzz/corpus fuzz/corpus
