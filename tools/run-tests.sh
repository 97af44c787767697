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
