#!/usr/bin/env bash
# Builds Plouzavel and runs every test: unit and widget tests (offscreen), desktop tests on
# a private Xvfb under each window manager of X_WINDOW_MANAGERS (openbox, xfwm4, metacity, KWin
# and icewm) and the composited desktop tests under xfwm4 with its compositor on, the Wayland tests in a KWin Wayland session (kwin_wayland nested in Xvfb) and
# under GNOME Shell headless, each at scale 1 and 2, the same unit and desktop tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (the desktop tests under openbox only), and the
# fuzz target for a bounded time.
# Then, on Debian 12, the Debian 13 stage: the same set-up, build (warnings are errors there),
# unit tests, desktop tests under openbox and KWin 6, the Wayland tests under KWin 6 and GNOME
# 48, install and package checks in a Debian 13 root (scripts/debian13.sh), where the package
# built there is installed and started.
#   DESKTOP_WMS="openbox kwin" scripts/test.sh   runs the desktop tests under those only.
#   DEBIAN13=0 scripts/test.sh                    leaves the Debian 13 stage out.
#   scripts/test.sh --debian13-stage              the stage itself, as run inside the root.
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
  echo "=== ${dir}: composited desktop tests under xfwm4 with its compositor on"
  start_xserver xfwm4-composited
  ctest --test-dir "${dir}" -L composited --output-on-failure
  stop_xserver
}

# The Wayland sessions: Plasma's (KWin nested in Xvfb) and GNOME's (GNOME Shell headless, the
# program on Mutter's Xwayland with the project's extension), each at scale 1 and at scale 2.
run_wayland_tests() {  # build-dir
  local scale
  (source scripts/kwin-wayland.sh && run_kwin_wayland_tests "$1")
  for scale in 1 2; do
    echo "=== $1: GNOME Shell tests at scale ${scale}"
    GNOME_SHELL_BUILD="$1" start_gnome_shell "${scale}"
    ctest --test-dir "$1" -L gnome --output-on-failure
    stop_gnome_shell
  done
}

# Debian 13 (Qt 6.8, GCC 14, KWin 6), inside its root: the window managers' differences were
# seen under all four on Debian 12, so here openbox and KWin 6, whose version changed most.
if [ "${1:-}" = "--debian13-stage" ]; then
  read -r -a DESKTOP_WMS <<<"${DESKTOP_WMS:-openbox kwin}"
  run_suite build-debian13 "${DESKTOP_WMS[*]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  run_wayland_tests build-debian13
  echo "=== build-debian13: staged install, then the Debian package, installed and started"
  ctest --test-dir build-debian13 -L install --output-on-failure
  (cd build-debian13 && cpack -G DEB)
  ctest --test-dir build-debian13 -L package --output-on-failure
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    "./build-debian13/plouzavel_$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
    build-debian13/CMakeCache.txt)_$(dpkg --print-architecture).deb" >/dev/null
  start_xserver openbox
  bash tests/install/check_installed.sh io.github.plouzavel.Plouzavel
  stop_xserver
  echo "=== Debian 13 stage passed"
  exit 0
fi

read -r -a DESKTOP_WMS <<<"${DESKTOP_WMS:-${X_WINDOW_MANAGERS[*]}}"
run_suite build "${DESKTOP_WMS[*]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo

run_wayland_tests build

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
# Debian 13 in its root, on a scratch overlay so that the package installed there is gone
# after; from Debian 12 only (on a later release the stages above already run on it).
if [ "${DEBIAN13:-1}" != 0 ] && grep -qx 'VERSION_CODENAME=bookworm' /etc/os-release; then
  echo "=== Debian 13 stage, in ${PLZ_DEBIAN13_ROOT:-/var/cache/plouzavel-test/debian13}"
  started=${SECONDS}
  scripts/debian13.sh --scratch scripts/test.sh --debian13-stage
  echo "=== Debian 13 stage took $((SECONDS - started)) s"
fi
echo "=== all tests passed"
