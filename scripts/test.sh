#!/usr/bin/env bash
# The test command: named stages, run in this order; all of them by default, any of them alone:
#   scripts/test.sh [STAGE...]          e.g. scripts/test.sh gnome
#   fresh     the README's two commands, run.sh then this command (stages unit to gnome, the
#             desktop tests under openbox), in a fresh clone of the committed tree inside a
#             pristine Debian 12 root
#   unit      unit and widget tests on Qt's offscreen platform, the GNOME extension's logic
#   desktop   desktop tests in an X11 session under each window manager (DESKTOP_WMS), and where
#             xfwm4 is among them the composited tests under xfwm4 with its compositor on
#   wayland   the tests in KWin's Wayland session, at scale 1 and 2
#   gnome     the tests under GNOME Shell headless, at scale 1 and 2, and on GNOME 47 and later
#             at 2 with Xwayland at the monitor's pixels
#   package   the staged install and the Debian package
#   sanitize  unit and desktop tests (openbox) under AddressSanitizer and UBSan, in build-asan
#   fuzz      the settings file's fuzz target for FUZZ_SECONDS (60)
#   debian13  inside a Debian 13 root (on Debian 12 only): unit, desktop under openbox and KWin 6,
#             wayland, gnome and package in build-debian13 (warnings are errors there), then
#             installed: the package built there installed and its program started
# Each stage installs the packages it needs (scripts/packages.sh) and configures and builds the
# build folder (BUILD, build by default) as far as it is not yet; CTest starts the sessions.
#   DESKTOP_WMS="openbox kwin"   the window managers of the desktop stage
#   JOBS                         tests side by side in separate sessions (the CPUs)
#   DESKTOP_JOBS                 the same for the X11 desktop tests (1: under the load of two
#                                sessions side by side the high-density drag and the resetting
#                                proxy of the ends test came late now and then)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ALL_STAGES=(fresh unit desktop wayland gnome package sanitize fuzz debian13)
BUILD="${BUILD:-build}"
JOBS="${JOBS:-$(nproc)}"
DESKTOP_JOBS="${DESKTOP_JOBS:-1}"
# Said at every configure, so that no earlier run's choice stays in the cache.
WMS="${DESKTOP_WMS:-openbox xfwm4 metacity kwin icewm}"
CONFIGURE=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DPLZ_DESKTOP_WMS=${WMS// /;}")
! command -v ccache >/dev/null || CONFIGURE+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

needs() {  # session type...: the build's and the tests' packages, and those of the session types
  scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  [ $# -eq 0 ] || mapfile -t extra < <(session_packages "$@")
  [ $# -eq 0 ] || scripts/deps.sh --no-install-recommends "${extra[@]}"
}

build() {  # dir cmake-arguments...: configures (again: cheap, and it reads the system anew), builds
  local dir="$1"; shift
  echo "=== ${dir}: configure and build"
  cmake -S . -B "${dir}" "$@" >/dev/null
  cmake --build "${dir}" -j"$(nproc)"
}

run_tests() {  # dir ctest-arguments...
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j"${JOBS}" "${@:2}"
}

stage_fresh() {
  local clone log status
  clone="$(mktemp -d /tmp/plz-fresh.XXXXXX)"
  log="${clone}/fresh.log"
  git clone -q --no-hardlinks "$(pwd)" "${clone}/plouzavel"
  # No display there: run.sh builds, then the program must say so and exit with status 1.
  set +e
  scripts/debian-root.sh 12 --pristine --scratch env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY \
    bash -c 'cd "$1" && { ./scripts/run.sh; echo "run.sh: status $?"; } &&
      CI=true DESKTOP_WMS=openbox ./scripts/test.sh unit desktop wayland gnome' _ "${clone}/plouzavel" 2>&1 |
    tee "${log}" | grep --line-buffered -E '^(===|Installing:|run.sh: status|[0-9]+% tests passed)|Built target plouzavel$'
  status="${PIPESTATUS[0]}"
  set -e
  if ! grep -q 'Built target plouzavel$' "${log}" || ! grep -qx 'run.sh: status 1' "${log}"; then
    tail -n 40 "${log}"; echo "fresh: run.sh did not build and then end as without a display"; status=1
  elif [ "${status}" != 0 ]; then
    grep -E -B2 -A20 'FAIL|tests failed' "${log}" | tail -n 80; echo "fresh: failed"
  fi
  rm -rf "${clone}"
  return "${status}"
}

stage_unit() {
  needs unit
  build "${BUILD}" "${CONFIGURE[@]}"
  run_tests "${BUILD}" -L unit
}

stage_desktop() {
  needs x11
  build "${BUILD}" "${CONFIGURE[@]}"
  JOBS="${DESKTOP_JOBS}" run_tests "${BUILD}" -L desktop
}

stage_wayland() {
  needs kwin-wayland
  build "${BUILD}" "${CONFIGURE[@]}"
  run_tests "${BUILD}" -L wayland
}

stage_gnome() {
  needs gnome
  build "${BUILD}" "${CONFIGURE[@]}"
  run_tests "${BUILD}" -L gnome
}

stage_package() {
  needs
  build "${BUILD}" "${CONFIGURE[@]}"
  run_tests "${BUILD}" -L install
  (cd "${BUILD}" && cpack -G DEB)
  run_tests "${BUILD}" -L package
}

# The window managers' differences lie in placement, not in memory: openbox only.
stage_sanitize() {
  needs unit x11
  build build-asan "${CONFIGURE[@]}" -DCMAKE_BUILD_TYPE=Debug -DPLZ_SANITIZE=ON -DPLZ_BENCH=OFF \
    -DPLZ_DESKTOP_WMS=openbox
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan -L unit
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 JOBS="${DESKTOP_JOBS}" \
    run_tests build-asan -L desktop
}

stage_fuzz() {
  needs
  local seconds="${FUZZ_SECONDS:-60}"
  echo "=== fuzz: ${seconds} s"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLZ_FUZZ=ON \
    -DPLZ_BENCH=OFF >/dev/null
  cmake --build build-fuzz --target fuzz_registry -j"$(nproc)"
  mkdir -p build-fuzz/corpus
  build-fuzz/fuzz/fuzz_registry -max_total_time="${seconds}" -print_final_stats=1 \
    build-fuzz/corpus fuzz/corpus
}

# Debian 13 (Qt 6.8, GCC 14, KWin 6), from Debian 12 only (on a later release the stages above
# already run on it): the window managers' differences were seen under all of them here, so
# there openbox and KWin 6, whose version changed most. On a scratch overlay, so that the
# package installed there is gone after.
stage_debian13() {
  grep -qx 'VERSION_CODENAME=bookworm' /etc/os-release || { echo "=== debian13: not from this release"; return 0; }
  scripts/debian-root.sh 13 --scratch env BUILD=build-debian13 DESKTOP_WMS="${DESKTOP_WMS:-openbox kwin}" \
    EXTRA_CONFIGURE=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    scripts/test.sh unit desktop wayland gnome package installed
}

# The package the build folder made, installed with apt, started by its menu entry's command.
stage_installed() {
  local session="${BUILD}/sessions/installed"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    "./${BUILD}/plouzavel_$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
    "${BUILD}/CMakeCache.txt")_$(dpkg --print-architecture).deb" >/dev/null
  scripts/session.sh start "${session}" x11 openbox 1024x768
  local status=0
  scripts/session.sh run "${session}" bash tests/install/check_installed.sh io.github.plouzavel.Plouzavel ||
    status=$?
  scripts/session.sh stop "${session}"
  return "${status}"
}

[ -z "${EXTRA_CONFIGURE:-}" ] || read -r -a extra <<<"${EXTRA_CONFIGURE}"
[ -z "${EXTRA_CONFIGURE:-}" ] || CONFIGURE+=("${extra[@]}")
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${ALL_STAGES[@]}")
for stage in "${stages[@]}"; do
  declare -F "stage_${stage}" >/dev/null || { echo "unknown stage ${stage}; the stages: ${ALL_STAGES[*]} (and installed)"; exit 2; }
done
for stage in "${stages[@]}"; do
  started=${SECONDS}
  echo "=== stage ${stage}"
  "stage_${stage}"
  echo "=== stage ${stage} passed in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
done
echo "=== all tests passed: ${stages[*]}"
