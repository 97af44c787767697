#!/bin/sh
# Installs what is missing, builds the application and runs it with the given arguments.
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target supershape
exec ./build/runtime/supershape "$@"
