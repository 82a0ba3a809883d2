#!/usr/bin/env bash
# Builds Plouzavel and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/deps.sh "${BUILD_PACKAGES[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLZ_BENCH=OFF >/dev/null
cmake --build build --target plouzavel -j"$(nproc)"
exec build/app/plouzavel "$@"
