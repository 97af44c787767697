#!/bin/sh
# Installs what is missing, builds everything and runs every test once; builds every test with
# clang as well; runs every test again under AddressSanitizer+UBSan and under ThreadSanitizer
# (the application and the programs the tests start built with the sanitizer too); then fuzzes
# the readers of outside input. A test that fails fails the run: there are no second tries.
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The same tree with clang, built only: it keeps the code and the tests free of what only one
# compiler accepts.
CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-clang -j"$jobs"

# Suppressions name only code of the libraries we call (tools/sanitizer/*.supp say why).
export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizer/leak.supp:print_suppressions=0"
export TSAN_OPTIONS="suppressions=$PWD/tools/sanitizer/thread.supp:second_deadlock_stack=1"
export UBSAN_OPTIONS="print_stacktrace=1"
# The GL driver is loaded with dlopen and keeps thread-local data in dynamic TLS blocks; the
# leak checker's tracer, walking those blocks of every thread at exit, crashes on them
# ("Tracer caught signal 11") and fails a test that passed. Our own thread-local data is in the
# executable's static TLS, which is still scanned.
export ASAN_OPTIONS="intercept_tls_get_addr=0"
for sanitizer in address thread; do
  cmake -S . -B "build-$sanitizer" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE="$sanitizer"
  cmake --build "build-$sanitizer" -j"$jobs" --target qel_sanitizer_tests
  # Mesa's software rasteriser runs on the calling thread: its own worker threads are not
  # instrumented and would be reported as races.
  LP_NUM_THREADS=0 ctest --test-dir "build-$sanitizer" -L sanitize --output-on-failure -j"$jobs"
done

# The parsers of outside input under libFuzzer (clang), each for a bounded time.
CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"$jobs" --target qel_fuzz_types qel_fuzz_text_operations qel_fuzz_window_types qel_fuzz_text_layout
cmake --build build-fuzz -j"$jobs" --target qel_fuzz_uri_list qel_fuzz_screen_edid qel_fuzz_scene_object \
  qel_fuzz_graphics_values qel_fuzz_preferences qel_fuzz_control_request
# fuzz <target> <maximum input length> <seed folder>...: new inputs go to build-fuzz only.
fuzz() {
  target=$1 length=$2
  shift 2
  mkdir -p "build-fuzz/corpus-$target"
  "./build-fuzz/$target" -max_total_time=30 -timeout=10 -rss_limit_mb=4096 -max_len="$length" \
    "build-fuzz/corpus-$target" "$@"
}
fuzz qel_fuzz_types 4096 fuzz/corpus
fuzz qel_fuzz_text_operations 256 fuzz/corpus-text
fuzz qel_fuzz_window_types 4096 fuzz/corpus-window fuzz/corpus
fuzz qel_fuzz_text_layout 128 fuzz/corpus-text
fuzz qel_fuzz_uri_list 4096 fuzz/corpus-urilist
fuzz qel_fuzz_screen_edid 512 fuzz/corpus-edid
fuzz qel_fuzz_scene_object 16384 fuzz/corpus-scene
fuzz qel_fuzz_graphics_values 4096 fuzz/corpus-graphics fuzz/corpus-scene
fuzz qel_fuzz_preferences 1024 fuzz/corpus-preferences
fuzz qel_fuzz_control_request 512 fuzz/corpus-control
