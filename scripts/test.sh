#!/usr/bin/env bash
# The test command: named stages, run in the order given; by default fresh then debian13, which
# between them run every other stage once, each release in a Debian root of its own:
#   scripts/test.sh [STAGE...]          e.g. scripts/test.sh gnome
#   fresh     the README's two commands in a fresh copy of this tree (its files as they are now,
#             without build folders) inside a pristine Debian 12 root: run.sh, then this command
#             with the stages unit to fuzz
#   unit      unit and widget tests on Qt's offscreen platform, the GNOME extension's logic
#   desktop   desktop tests in an X11 session under each window manager (DESKTOP_WMS), and where
#             xfwm4 is among them the composited tests under xfwm4 with its compositor on
#   wayland   the tests in KWin's Wayland session, at scale 1 and 2
#   gnome     the tests under GNOME Shell headless, at scale 1 and 2, and on GNOME 47 and later
#             at 2 with Xwayland at the monitor's pixels
#   package   the staged install and the Debian package
#   sanitize  unit and desktop tests (openbox) under AddressSanitizer and UBSan, in build-asan
#   fuzz      the settings file's fuzz target for FUZZ_SECONDS (60); after other stages, built
#             and run behind them
#   debian13  inside a Debian 13 root: unit, desktop under openbox and KWin 6, wayland, gnome and
#             package in build-debian13 (warnings are errors there), then installed: the package
#             built there installed and its program started
# Each stage installs the packages it needs (scripts/packages.sh) and configures and builds its
# build folder (BUILD, build by default) as far as it is not yet; CTest starts the sessions.
# The builds of later stages (sanitize's, fuzz's, debian13's) run behind the earlier stages, on
# what the sessions leave of the CPUs, and so does the fuzzing; their stage waits for them.
#   DESKTOP_WMS="openbox kwin"   the window managers of the desktop stage
#   JOBS                         tests side by side in separate sessions (the CPUs)
#   DESKTOP_JOBS                 the same for the X11 desktop tests (2: their tests wait for the
#                                event that shows each step, and hold two sessions side by side
#                                under load; 1 runs them one at a time, in twice the time)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# What fresh runs in its Debian 12 root, and what runs by default.
HOST_STAGES=(unit desktop wayland gnome package sanitize fuzz)
DEFAULT_STAGES=(fresh debian13)
ALL_STAGES=(fresh "${HOST_STAGES[@]}" debian13)
BUILD="${BUILD:-build}"
JOBS="${JOBS:-$(nproc)}"
DESKTOP_JOBS="${DESKTOP_JOBS:-2}"
# Said at every configure, so that no earlier run's choice stays in the cache.
WMS="${DESKTOP_WMS:-openbox xfwm4 metacity kwin icewm}"
CONFIGURE=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DPLZ_DESKTOP_WMS=${WMS// /;}")
! command -v ccache >/dev/null || CONFIGURE+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
[ -z "${EXTRA_CONFIGURE:-}" ] || read -r -a extra <<<"${EXTRA_CONFIGURE}"
[ -z "${EXTRA_CONFIGURE:-}" ] || CONFIGURE+=("${extra[@]}")

needs() {  # session type...: the build's and the tests' packages, and those of the session types
  scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  [ $# -eq 0 ] || mapfile -t extra < <(session_packages "$@")
  [ $# -eq 0 ] || scripts/deps.sh --no-install-recommends "${extra[@]}"
}

build() {  # dir cmake-arguments...: configures (again: cheap, and it reads the system anew), builds
  local dir="$1"; shift
  wait_behind "${dir}"
  echo "=== ${dir}: configure and build"
  cmake -S . -B "${dir}" "$@" >/dev/null
  cmake --build "${dir}" -j"$(nproc)"
  [ "${dir}" != "${BUILD}" ] || build_asan_behind
}

ASAN_PENDING=""
build_asan_behind() {
  [ -n "${ASAN_PENDING}" ] || return 0
  ASAN_PENDING=""
  behind build-asan 0 bash -c 'cmake -S . -B build-asan "$@" >/dev/null && cmake --build build-asan -j"$(nproc)"' \
    _ "${ASAN_CONFIGURE[@]}"
}

# Builds run behind the stages: NAME -> the process group, whose leader is the pid.
declare -A BEHIND=()
# A session of its own is also a scheduling group of its own where the kernel groups processes
# by session (autogroup): there a process's nice ranks it only within its group, and the groups
# share the CPUs by their own nice, 0 (an equal share) unless set.
behind() {  # name group-nice command...: runs the command in the background at the lowest
  # priority within a group of its own of that nice
  mkdir -p "${BEHIND_LOGS}"
  echo "=== ${1}: building behind (log: ${BEHIND_LOGS}/${1}.log)"
  setsid bash -c 'echo "$0" >/proc/self/autogroup 2>/dev/null || true; exec nice -n 19 "$@"' "$2" "${@:3}" \
    >"${BEHIND_LOGS}/${1}.log" 2>&1 </dev/null &
  BEHIND["$1"]=$!
}
behind_ended() {  # name: waits for what runs behind under that name, if anything; its status
  [ -n "${BEHIND[$1]:-}" ] || return 0
  local status=0
  wait "${BEHIND[$1]}" || status=$?
  unset "BEHIND[$1]"
  return "${status}"
}
wait_behind() {  # name: waits for its build behind, if any; a failed one is built again in front
  local status=0
  behind_ended "$1" || status=$?
  [ "${status}" = 0 ] || echo "=== ${1}: the build behind ended with status ${status}; again in front"
}
stop_behind() {
  local name
  for name in "${!BEHIND[@]}"; do kill -TERM -- "-${BEHIND[${name}]}" 2>/dev/null || true; done
}
BEHIND_LOGS="$(mktemp -d /tmp/plz-behind.XXXXXX)"
trap 'stop_behind; rm -rf "${BEHIND_LOGS}"' EXIT

failures() {  # log: the lines around the failures in a stage's log, and last the failed checks
  # themselves with their tests, so that a report showing only the end of the output names them
  grep -E -B2 -A20 'FAIL|tests failed|Error|error:' "$1" | tail -n 100
  echo "=== what failed:"
  grep -E -A1 '^(FAIL!|QFATAL)|\*\*\*(Failed|Timeout|Exception)' "$1" | grep -v '^--$' | cut -c1-400 | tail -n 30 || true
}

run_tests() {  # dir ctest-arguments...
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j"${JOBS}" "${@:2}"
}

stage_fresh() {
  local clone log status
  clone="$(mktemp -d /tmp/plz-fresh.XXXXXX)"
  log="${clone}/fresh.log"
  git clone -q --no-hardlinks "$(pwd)" "${clone}/plouzavel"
  # The tree's files as they are now: what is not committed yet counts too.
  git ls-files -z --deleted | (cd "${clone}/plouzavel" && xargs -0r rm -f --)
  git ls-files -z --modified --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "${clone}/plouzavel"
  # No display there: run.sh builds, then the program must say so and exit with status 1.
  set +e
  scripts/debian-root.sh 12 --pristine --scratch env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY \
    bash -c 'cd "$1" && { ./scripts/run.sh; echo "run.sh: status $?"; } &&
      CI=true ./scripts/test.sh "${@:2}"' _ "${clone}/plouzavel" "${HOST_STAGES[@]}" 2>&1 |
    tee "${log}" | grep --line-buffered -E '^(===|Installing:|run.sh: status|[0-9]+% tests passed)|Built target plouzavel$'
  status="${PIPESTATUS[0]}"
  set -e
  if ! grep -q 'Built target plouzavel$' "${log}" || ! grep -qx 'run.sh: status 1' "${log}"; then
    tail -n 40 "${log}"; echo "fresh: run.sh did not build and then end as without a display"; status=1
  elif [ "${status}" != 0 ]; then
    failures "${log}"; echo "fresh: failed"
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
ASAN_CONFIGURE=("${CONFIGURE[@]}" -DCMAKE_BUILD_TYPE=Debug -DPLZ_SANITIZE=ON -DPLZ_BENCH=OFF
                -DPLZ_DESKTOP_WMS=openbox)
stage_sanitize() {
  needs unit x11
  build build-asan "${ASAN_CONFIGURE[@]}"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan -L unit
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 JOBS="${DESKTOP_JOBS}" \
    run_tests build-asan -L desktop
}

build_fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLZ_FUZZ=ON \
    -DPLZ_BENCH=OFF >/dev/null
  cmake --build build-fuzz --target fuzz_registry -j"$(nproc)"
}
run_fuzz() {
  echo "=== fuzz: ${FUZZ_SECONDS:-60} s"
  mkdir -p build-fuzz/corpus
  build-fuzz/fuzz/fuzz_registry -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
    build-fuzz/corpus fuzz/corpus
}
stage_fuzz() {
  needs
  # Fuzzed behind the stages before it: its log says how it went.
  if [ -n "${BEHIND[build-fuzz]:-}" ]; then
    local status=0
    behind_ended build-fuzz || status=$?
    grep -E '^(=== fuzz|stat::|Done )' "${BEHIND_LOGS}/build-fuzz.log" || true
    [ "${status}" != 0 ] || return 0
    tail -n 40 "${BEHIND_LOGS}/build-fuzz.log"
    # What the fuzzer found fails the stage; a build that failed is built again to show why.
    ! grep -q '^=== fuzz' "${BEHIND_LOGS}/build-fuzz.log" || return "${status}"
    echo "=== fuzz: its build behind ended with status ${status}; again in front"
  fi
  build_fuzz
  run_fuzz
}

# Debian 13 (Qt 6.8, GCC 14, KWin 6): the window managers' differences were seen under all of
# them in the Debian 12 root, so here openbox and KWin 6, whose version changed most. On a
# scratch overlay, so that the package installed there is gone after; its build, built behind
# the stages before it, stays in build-debian13.
DEBIAN13=(scripts/debian-root.sh 13 --scratch env BUILD=build-debian13
          DESKTOP_WMS="${DESKTOP_WMS:-openbox kwin}" EXTRA_CONFIGURE=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
DEBIAN13_STAGES=(unit desktop wayland gnome package installed)
stage_debian13() {
  if [ -z "${BEHIND[debian13]:-}" ]; then
    "${DEBIAN13[@]}" scripts/test.sh "${DEBIAN13_STAGES[@]}"
    return
  fi
  # Run behind the stages before it: its log says how it went.
  local status=0 log="${BEHIND_LOGS}/debian13.log"
  echo "=== debian13: waiting for it to end behind the stages before it"
  behind_ended debian13 || status=$?
  grep -E '^(=== stage|=== all tests|[0-9]+% tests passed)' "${log}" || true
  [ "${status}" = 0 ] || failures "${log}"
  return "${status}"
}
# The root with its packages, and build-debian13 built: what debian13 runs behind the stages.
stage_prepare() {
  needs
  build "${BUILD}" "${CONFIGURE[@]}"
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

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${DEFAULT_STAGES[@]}")
for stage in "${stages[@]}"; do
  declare -F "stage_${stage}" >/dev/null ||
    { echo "unknown stage ${stage}; the stages: ${ALL_STAGES[*]} (and installed, prepare)"; exit 2; }
done
# The builds of the later stages start behind the first one (the sanitizer's behind its build).
later=" ${stages[*]:1} "
# Debian 13's root and build behind, and then, back at the usual priority, its stages themselves
# beside the Debian 12 ones: both mostly wait on their sessions. One test at a time there, so
# that the two releases' sessions together load the CPUs as one stage's do. Its group has an
# equal share of the CPUs with the first stage's: at the lowest priority its build would wait for
# all of fresh's and its stages end long after fresh.
if [[ ${later} == *" debian13 "* ]]; then
  behind debian13 0 bash -c "$(declare -p DEBIAN13 DEBIAN13_STAGES)"'
    "${DEBIAN13[@]}" scripts/test.sh prepare &&
      exec nice -n -19 env JOBS=1 DESKTOP_JOBS=1 "${DEBIAN13[@]}" scripts/test.sh "${DEBIAN13_STAGES[@]}"'
fi
if [[ ${later} == *" sanitize "* || ${later} == *" fuzz "* ]]; then
  needs
fi
# The sanitizer's build starts behind once the first stage's own build is done (build_asan_behind),
# so that the two do not share the CPUs, and then has an equal share with the stages' sessions:
# at the lowest priority it was not done when its stage came.
[[ ${later} != *" sanitize "* ]] || ASAN_PENDING=1
# The fuzzer runs on behind once built: it takes what the sessions' tests leave of the CPUs.
if [[ ${later} == *" fuzz "* ]]; then
  behind build-fuzz 19 bash -c "$(declare -f build_fuzz run_fuzz); build_fuzz && run_fuzz"
fi
for stage in "${stages[@]}"; do
  started=${SECONDS}
  echo "=== stage ${stage}"
  "stage_${stage}"
  echo "=== stage ${stage} passed in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
done
echo "=== all tests passed: ${stages[*]}"
