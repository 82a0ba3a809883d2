#!/usr/bin/env bash
# Builds Plouzavel and runs every test: unit and widget tests (offscreen), desktop tests on
# a private Xvfb with openbox, the same tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/xserver.sh
scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
JOBS="$(nproc)"
FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
trap stop_xserver EXIT

run_suite() {  # build-dir, extra cmake args...
  local dir="$1"; shift
  echo "=== ${dir}: configure and build"
  cmake -S . -B "${dir}" "$@" >/dev/null
  cmake --build "${dir}" -j"${JOBS}"
  echo "=== ${dir}: unit and widget tests"
  ctest --test-dir "${dir}" -L unit --output-on-failure -j"${JOBS}"
  echo "=== ${dir}: desktop tests"
  start_xserver
  ctest --test-dir "${dir}" -L desktop --output-on-failure
  stop_xserver
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "=== build: staged install, then the Debian package"
ctest --test-dir build -L install --output-on-failure
(cd build && cpack -G DEB)
ctest --test-dir build -L package --output-on-failure

ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DPLZ_SANITIZE=ON -DPLZ_BENCH=OFF

if [ -f fuzz/CMakeLists.txt ]; then
  echo "=== fuzz: ${FUZZ_SECONDS} s"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLZ_FUZZ=ON \
    -DPLZ_BENCH=OFF >/dev/null
  cmake --build build-fuzz --target fuzz_registry -j"${JOBS}"
  mkdir -p build-fuzz/corpus
  build-fuzz/fuzz/fuzz_registry -max_total_time="${FUZZ_SECONDS}" -print_final_stats=1 \
    build-fuzz/corpus fuzz/corpus
fi
echo "=== all tests passed"
