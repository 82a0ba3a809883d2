#!/usr/bin/env bash
# Runs the whole program and two references doing the same job, a plain Xlib program
# (bench/xlib_eyes.cpp) and a bare Qt 6 window (bench/qt_eyes.cpp), side by side on a private X
# server (Xvfb and openbox), the three programs, the X server and the pointer mover all pinned to
# one CPU. Each of ROUNDS (3) rounds starts the three programs one after the other, then for
# RUN_SECONDS (20) each lets xdotool move the pointer every 50 ms and then leaves it still.
# Prints the medians: CPU seconds with the pointer moving and still, voluntary context switches
# of the main thread while still (its wake-ups, counted from one second after the pointer
# stopped), peak resident memory and the time from start until the window was viewable; and the
# program's ratios to the two references.
#   bench/process.sh [path/to/plouzavel [path/to/xlib_eyes [path/to/qt_eyes]]]
#   (default: build/app/plouzavel, build/bench/xlib_eyes and build/bench/qt_eyes; CPU: BENCH_CPU,
#   default 0)
# BENCH_SESSION=kwin-wayland runs them in a KWin Wayland session instead (scripts/session.sh,
# KWin and its Xwayland pinned too), the pointer moved on the Xvfb that KWin is nested in: the
# program hears of the moves from its KWin script, the references only over X11 windows.
# BENCH_WM names the window manager of the X11 session (scripts/session.sh; openbox by default).
# BENCH_FRAMED=1 runs the program a second time beside the others with its frame shown, and
# prints how the frameless one compares: where the desktop composites (BENCH_WM=xfwm4-composited,
# or the KWin Wayland session) that is the smooth drawing against the exact one.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$(realpath "${1:-build/app/plouzavel}")"
REF="$(realpath "${2:-build/bench/xlib_eyes}")"
QT_REF="$(realpath "${3:-build/bench/qt_eyes}")"
RUN_SECONDS="${RUN_SECONDS:-20}"
ROUNDS="${ROUNDS:-3}"
CPU="${BENCH_CPU:-0}"
SESSION="${BENCH_SESSION:-x11}"
source scripts/session.sh
CONFIG="$(mktemp -d)"
SESSION_AT="$(mktemp -d)/session"
RESULTS="$(mktemp)"
cleanup() {
  for pid in ${PIDS:-}; do kill "$pid" 2>/dev/null || true; done
  session_stop "$SESSION_AT"
  rm -rf "$CONFIG" "$RESULTS" "${FRAMED_CONFIG:-}" "$(dirname "$SESSION_AT")"
}
trap cleanup EXIT
# Every thread of the process and of all its descendants.
pin_tree() {
  local child
  taskset -a -p -c "$CPU" "$1" >/dev/null 2>&1 || true
  for child in $(pgrep -P "$1"); do pin_tree "$child"; done
}
if [ "$SESSION" = kwin-wayland ]; then
  session_start "$SESSION_AT" kwin-wayland 1 1280x800 >/dev/null
  source "$SESSION_AT/env"
  # The Qt reference would take the session's Wayland display and never show an X11 window.
  export QT_QPA_PLATFORM=xcb
  while read -r pid; do pin_tree "$pid"; done <"$SESSION_AT/pids"
  POINTER_DISPLAY="$OUTER_DISPLAY"
else
  session_start "$SESSION_AT" x11 "${BENCH_WM:-openbox}" 1024x768 >/dev/null
  source "$SESSION_AT/env"
  while read -r pid; do pin_tree "$pid"; done <"$SESSION_AT/pids"
  POINTER_DISPLAY="$DISPLAY"
fi
pointer() { DISPLAY="$POINTER_DISPLAY" xdotool "$@"; }

# One xdotool process walks the pointer round a circle, one step every 50 ms.
mover_script() {
  local steps=$((RUN_SECONDS * 20)) i
  for ((i = 0; i < steps; i++)); do
    awk -v i="$i" 'BEGIN { a = i * 0.12; printf "mousemove %d %d sleep 0.05 ", 512 + 300 * cos(a), 384 + 250 * sin(a) }'
  done
}

# Nanoseconds on a CPU, all threads of the process together.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }
wakeups() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/task/$1/status"; }
peak_kib() { awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }

# Starts a program pinned to the CPU, waits until its window is viewable; sets STARTED_PID and
# STARTED_MS.
start_pinned() {
  local start window="" pid
  start=$(date +%s%N)
  XDG_CONFIG_HOME="$CONFIG" taskset -c "$CPU" "$@" >/dev/null 2>&1 &
  pid=$!
  while [ -z "$window" ]; do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -1 || true)
    [ -n "$window" ] || sleep 0.002
  done
  until xwininfo -id "$window" 2>/dev/null | grep -q IsViewable; do sleep 0.002; done
  STARTED_PID=$pid
  STARTED_MS=$((($(date +%s%N) - start) / 1000000))
}

# The three windows lie off the pointer's circle, so that none of them sees its motion.
PROGRAMS=(plouzavel reference qt)
FRAMED_CONFIG="$(mktemp -d)"
if [ "${BENCH_FRAMED:-0}" = 1 ]; then
  PROGRAMS+=(framed)
  mkdir -p "$FRAMED_CONFIG/plouzavel"
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Marrowby\\Tollivane]\n"ShowCaption"=dword:00000001\n' \
    >"$FRAMED_CONFIG/plouzavel/user.reg"
fi
for ((round = 1; round <= ROUNDS; round++)); do
  pointer mousemove 900 100
  declare -A pid=() ms=()
  start_pinned "$BIN"; pid[plouzavel]=$STARTED_PID; ms[plouzavel]=$STARTED_MS
  start_pinned "$REF"; pid[reference]=$STARTED_PID; ms[reference]=$STARTED_MS
  start_pinned "$QT_REF" 330 285; pid[qt]=$STARTED_PID; ms[qt]=$STARTED_MS
  if [ "${BENCH_FRAMED:-0}" = 1 ]; then
    start_pinned env XDG_CONFIG_HOME="$FRAMED_CONFIG" "$BIN"; pid[framed]=$STARTED_PID; ms[framed]=$STARTED_MS
  fi
  PIDS="${pid[*]}"
  sleep 1

  declare -A c0=() c1=() c2=() c3=() w2=() w3=()
  for n in "${PROGRAMS[@]}"; do c0[$n]=$(cpu_ns "${pid[$n]}"); done
  pw0=$(wakeups "${pid[plouzavel]}")
  # shellcheck disable=SC2046
  DISPLAY="$POINTER_DISPLAY" taskset -c "$CPU" xdotool $(mover_script) &
  mover=$!
  sleep "$RUN_SECONDS"
  kill "$mover" 2>/dev/null || true; wait "$mover" 2>/dev/null || true
  for n in "${PROGRAMS[@]}"; do c1[$n]=$(cpu_ns "${pid[$n]}"); done
  pw1=$(wakeups "${pid[plouzavel]}")

  pointer mousemove 900 100
  sleep 1
  for n in "${PROGRAMS[@]}"; do c2[$n]=$(cpu_ns "${pid[$n]}"); w2[$n]=$(wakeups "${pid[$n]}"); done
  sleep "$RUN_SECONDS"
  for n in "${PROGRAMS[@]}"; do c3[$n]=$(cpu_ns "${pid[$n]}"); w3[$n]=$(wakeups "${pid[$n]}"); done

  for n in "${PROGRAMS[@]}"; do
    echo "$n $((c1[$n] - c0[$n])) $((c3[$n] - c2[$n])) $((w3[$n] - w2[$n])) $(peak_kib "${pid[$n]}") ${ms[$n]}" >>"$RESULTS"
  done
  echo "round $round: the program's main thread woke $((pw1 - pw0)) times while the pointer made $((RUN_SECONDS * 20)) moves" >&2
  kill "${pid[@]}"; wait "${pid[@]}" 2>/dev/null || true
  PIDS=""
  echo "round $round of $ROUNDS done" >&2
done

awk -v secs="$RUN_SECONDS" -v rounds="$ROUNDS" '
  function median(prog, col,   n, i, j, t, v) {
    n = 0
    for (i = 1; i <= NR; i++) if (name[i] == prog) v[++n] = val[i, col]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { name[NR] = $1; for (c = 2; c <= 6; c++) val[NR, c] = $c }
  END {
    printf "medians of %d rounds of %d s, all on one CPU   %10s %10s %10s %8s %8s\n", rounds, secs, "Plouzavel", "Xlib", "Qt", "/Xlib", "/Qt"
    split("CPU s, pointer moving|CPU s, pointer still|wake-ups of the main thread, still|peak RSS MiB|first frame ms", label, "|")
    for (c = 2; c <= 6; c++) {
      p = median("plouzavel", c); r = median("reference", c); q = median("qt", c)
      if (c <= 3) { p /= 1e9; r /= 1e9; q /= 1e9 }
      if (c == 5) { p /= 1024; r /= 1024; q /= 1024 }
      fmt = c <= 3 ? "%-44s %10.3f %10.3f %10.3f" : (c == 5 ? "%-44s %10.1f %10.1f %10.1f" : "%-44s %10d %10d %10d")
      printf fmt, label[c - 1], p, r, q
      if (r > 0) printf " %8.2f", p / r; else printf " %8s", "-"
      if (q > 0) printf " %8.2f\n", p / q; else printf " %8s\n", "-"
    }
    f = median("framed", 2)
    if (f > 0)
      printf "CPU s, pointer moving: frameless %.3f, framed %.3f, ratio %.2f\n", median("plouzavel", 2) / 1e9, f / 1e9, median("plouzavel", 2) / f
  }' "$RESULTS"
