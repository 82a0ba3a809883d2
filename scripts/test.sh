#!/usr/bin/env bash
# Builds Plouzavel and runs every test: unit and widget tests (offscreen), desktop tests on
# a private Xvfb under each window manager of X_WINDOW_MANAGERS (openbox, xfwm4, metacity, KWin
# and icewm), the GNOME tests under GNOME Shell headless at scale 1 and 2, the same tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer (the desktop tests under openbox
# only), and the fuzz target for a bounded time.
#   DESKTOP_WMS="openbox kwin" scripts/test.sh   runs the desktop tests under those only.
# Then the Wayland tests in a KWin Wayland session (kwin_wayland nested in Xvfb) at each scale of
# KWIN_WAYLAND_SCALES (1 and 2).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/xserver.sh
source scripts/gnome-shell.sh
scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
scripts/deps.sh --no-install-recommends "${WM_PACKAGES[@]}"
scripts/deps.sh --no-install-recommends "${GNOME_PACKAGES[@]}"
JOBS="$(nproc)"
FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
read -r -a DESKTOP_WMS <<<"${DESKTOP_WMS:-${X_WINDOW_MANAGERS[*]}}"
trap 'stop_xserver; stop_gnome_shell' EXIT

run_suite() {  # build-dir, "window managers", extra cmake args...
  local dir="$1" wms="$2" wm; shift 2
  echo "=== ${dir}: configure and build"
  cmake -S . -B "${dir}" "$@" >/dev/null
  cmake --build "${dir}" -j"${JOBS}"
  echo "=== ${dir}: unit and widget tests"
  ctest --test-dir "${dir}" -L unit --output-on-failure -j"${JOBS}"
  for wm in ${wms}; do
    echo "=== ${dir}: desktop tests under ${wm}"
    start_xserver "${wm}"
    ctest --test-dir "${dir}" -L desktop --output-on-failure
    stop_xserver
  done
}

run_suite build "${DESKTOP_WMS[*]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo

# A Plasma Wayland session: KWin nested in Xvfb, at scale 1 and at scale 2.
(source scripts/kwin-wayland.sh && run_kwin_wayland_tests build)

# GNOME's Wayland session: the program on Mutter's Xwayland with the project's extension, at
# the monitor's scale 1 and 2.
for scale in 1 2; do
  echo "=== build: GNOME Shell tests at scale ${scale}"
  start_gnome_shell "${scale}"
  ctest --test-dir build -L gnome --output-on-failure
  stop_gnome_shell
done

echo "=== build: staged install, then the Debian package"
ctest --test-dir build -L install --output-on-failure
(cd build && cpack -G DEB)
ctest --test-dir build -L package --output-on-failure

# The window managers' differences lie in placement, not in memory: the sanitizers' pass runs
# the desktop tests under openbox only.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan openbox -DCMAKE_BUILD_TYPE=Debug -DPLZ_SANITIZE=ON -DPLZ_BENCH=OFF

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
