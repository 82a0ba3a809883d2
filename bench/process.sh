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
# BENCH_SESSION names the sessions to run in, one or more (scripts/session.sh): x11 (the
# default), kwin-wayland (KWin's Wayland session nested in an Xvfb, KWin and its Xwayland pinned
# too, the pointer moved on that Xvfb: the program hears of the moves from its KWin script, the
# references only over X11 windows) and gnome (GNOME Shell headless with the build folder's
# extension, the pointer moved by a virtual pointer device inside the shell). With more than one,
# each round runs in every session in turn, the sessions up side by side for the whole run, and
# the program's CPU with the pointer moving is also printed against the first session's
# (BENCH_SESSION="x11 kwin-wayland gnome": the Wayland desktops against X11).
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
read -r -a SESSIONS <<<"${BENCH_SESSION:-x11}"
BUILD="$(dirname "$(dirname "$BIN")")"
source scripts/session.sh
CONFIG="$(mktemp -d)"
SESSIONS_AT="$(mktemp -d)"
RESULTS="$(mktemp)"
# The programs of the round that runs, for the cleanup of an interrupted run.
RUNNING="$(mktemp)"
cleanup() {
  local pid session
  while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$RUNNING"
  for session in "${SESSIONS[@]}"; do session_stop "$SESSIONS_AT/$session"; done
  rm -rf "$CONFIG" "$RESULTS" "$RUNNING" "${FRAMED_CONFIG:-}" "$SESSIONS_AT"
}
trap cleanup EXIT
# Every thread of the process and of all its descendants.
pin_tree() {
  local child
  taskset -a -p -c "$CPU" "$1" >/dev/null 2>&1 || true
  for child in $(pgrep -P "$1"); do pin_tree "$child"; done
}
for session in "${SESSIONS[@]}"; do
  case "$session" in
    x11) session_start "$SESSIONS_AT/$session" x11 "${BENCH_WM:-openbox}" 1024x768 >/dev/null ;;
    kwin-wayland) session_start "$SESSIONS_AT/$session" kwin-wayland 1 1280x800 >/dev/null ;;
    gnome) session_start "$SESSIONS_AT/$session" gnome 1 1024x768 "$BUILD" >/dev/null ;;
    *) echo "process.sh: no session ${session} (x11, kwin-wayland, gnome)" >&2; exit 2 ;;
  esac
  while read -r pid; do pin_tree "$pid"; done <"$SESSIONS_AT/$session/pids"
done
# GNOME Shell starts more of its own as it goes (Xwayland among them): pinned once all are up.
for session in "${SESSIONS[@]}"; do
  while read -r pid; do pin_tree "$pid"; done <"$SESSIONS_AT/$session/pids"
done

# The pointer, in the session whose environment is read: xdotool on the X server that drives it,
# or inside GNOME Shell a virtual pointer device of its seat.
gnome_js() {
  gnome_shell_eval "const C = imports.gi.Clutter;
    globalThis.plzBenchPointer ??= C.get_default_backend().get_default_seat()
      .create_virtual_device(C.InputDeviceType.POINTER_DEVICE);
    $1" >/dev/null
}
park_pointer() {
  case "$SESSION" in
    gnome) gnome_js "plzBenchPointer.notify_absolute_motion(imports.gi.GLib.get_monotonic_time(), 900, 100)" ;;
    *) DISPLAY="$POINTER_DISPLAY" xdotool mousemove 900 100 ;;
  esac
}
# Walks the pointer round a circle, one step every 50 ms, until stop_pointer: one xdotool
# process, or a timer in the shell. Either runs late on a loaded machine (the shell's timer counts
# each 50 ms from the step before), so neither ends by its count of steps: a mover still going
# after RUN_SECONDS once counted as wakes of the program at rest. xdotool's commands are written
# once here: made at each round, on a loaded machine, they took much of the round.
MOVES=$(awk -v steps=$((RUN_SECONDS * 20)) 'BEGIN {
  for (i = 0; i < steps; i++) { a = i * 0.12; printf "mousemove %d %d sleep 0.05 ", 512 + 300 * cos(a), 384 + 250 * sin(a) } }')
move_pointer() {
  MOVER=""
  case "$SESSION" in
    gnome)
      gnome_js "let i = 0;
        globalThis.plzBenchMover = imports.gi.GLib.timeout_add(imports.gi.GLib.PRIORITY_DEFAULT, 50, () => {
          const a = i * 0.12;
          plzBenchPointer.notify_absolute_motion(imports.gi.GLib.get_monotonic_time(),
            Math.trunc(512 + 300 * Math.cos(a)), Math.trunc(384 + 250 * Math.sin(a)));
          if (++i < $((RUN_SECONDS * 20)))
            return true;
          globalThis.plzBenchMover = 0;
          return false;
        })" ;;
    *)
      # shellcheck disable=SC2086 # the commands, one word each
      DISPLAY="$POINTER_DISPLAY" taskset -c "$CPU" xdotool $MOVES &
      MOVER=$! ;;
  esac
}
stop_pointer() {
  case "$SESSION" in
    gnome) gnome_js "if (globalThis.plzBenchMover) imports.gi.GLib.source_remove(plzBenchMover);
      globalThis.plzBenchMover = 0" ;;
    *) kill "$MOVER" 2>/dev/null || true; wait "$MOVER" 2>/dev/null || true ;;
  esac
}

# Nanoseconds on a CPU, all threads of the process together.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }
wakeups() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/task/$1/status"; }
all_wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'; }
peak_kib() { awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }

# Starts a program pinned to the CPU, waits until its window is viewable; sets STARTED_PID and
# STARTED_MS.
start_pinned() {
  local start window="" pid
  start=$(date +%s%N)
  XDG_CONFIG_HOME="$CONFIG" taskset -c "$CPU" "$@" >/dev/null 2>&1 &
  pid=$!
  echo "$pid" >>"$RUNNING"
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

# One round in the session SESSION, in a subshell that has read its environment.
measure_round() {
  # shellcheck disable=SC1091
  source "$SESSIONS_AT/$SESSION/env"
  # The Qt reference would take the session's Wayland display and never show an X11 window.
  export QT_QPA_PLATFORM=xcb
  POINTER_DISPLAY="${OUTER_DISPLAY:-$DISPLAY}"
  park_pointer
  declare -A pid=() ms=()
  start_pinned "$BIN"; pid[plouzavel]=$STARTED_PID; ms[plouzavel]=$STARTED_MS
  start_pinned "$REF"; pid[reference]=$STARTED_PID; ms[reference]=$STARTED_MS
  start_pinned "$QT_REF" 330 285; pid[qt]=$STARTED_PID; ms[qt]=$STARTED_MS
  if [ "${BENCH_FRAMED:-0}" = 1 ]; then
    start_pinned env XDG_CONFIG_HOME="$FRAMED_CONFIG" "$BIN"; pid[framed]=$STARTED_PID; ms[framed]=$STARTED_MS
  fi
  sleep 1

  declare -A c0=() c1=() c2=() c3=() w2=() w3=()
  for n in "${PROGRAMS[@]}"; do c0[$n]=$(cpu_ns "${pid[$n]}"); done
  pw0=$(wakeups "${pid[plouzavel]}"); aw0=$(all_wakeups "${pid[plouzavel]}")
  move_pointer
  sleep "$RUN_SECONDS"
  stop_pointer
  for n in "${PROGRAMS[@]}"; do c1[$n]=$(cpu_ns "${pid[$n]}"); done
  pw1=$(wakeups "${pid[plouzavel]}"); aw1=$(all_wakeups "${pid[plouzavel]}")

  park_pointer
  sleep 1
  for n in "${PROGRAMS[@]}"; do c2[$n]=$(cpu_ns "${pid[$n]}"); w2[$n]=$(wakeups "${pid[$n]}"); done
  sleep "$RUN_SECONDS"
  for n in "${PROGRAMS[@]}"; do c3[$n]=$(cpu_ns "${pid[$n]}"); w3[$n]=$(wakeups "${pid[$n]}"); done

  for n in "${PROGRAMS[@]}"; do
    echo "$SESSION $n $((c1[$n] - c0[$n])) $((c3[$n] - c2[$n])) $((w3[$n] - w2[$n])) $(peak_kib "${pid[$n]}") ${ms[$n]}" >>"$RESULTS"
  done
  echo "round $round, $SESSION: while the pointer made $((RUN_SECONDS * 20)) moves the program's main thread woke $((pw1 - pw0)) times, all its threads $((aw1 - aw0))" >&2
  kill "${pid[@]}"; wait "${pid[@]}" 2>/dev/null || true
  : >"$RUNNING"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for ((round = 1; round <= ROUNDS; round++)); do
  for SESSION in "${SESSIONS[@]}"; do
    (measure_round)
  done
  echo "round $round of $ROUNDS done (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
done

awk -v secs="$RUN_SECONDS" -v rounds="$ROUNDS" -v sessions="${SESSIONS[*]}" '
  function median(session, prog, col,   n, i, j, t, v) {
    n = 0
    for (i = 1; i <= NR; i++) if (where[i] == session && name[i] == prog) v[++n] = val[i, col]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { where[NR] = $1; name[NR] = $2; for (c = 3; c <= 7; c++) val[NR, c] = $c }
  END {
    count = split(sessions, session, " ")
    split("CPU s, pointer moving|CPU s, pointer still|wake-ups of the main thread, still|peak RSS MiB|first frame ms", label, "|")
    for (k = 1; k <= count; k++) {
      s = session[k]
      if (count > 1) printf "%s%s:\n", (k > 1 ? "\n" : ""), s
      printf "medians of %d rounds of %d s, all on one CPU   %10s %10s %10s %8s %8s\n", rounds, secs, "Plouzavel", "Xlib", "Qt", "/Xlib", "/Qt"
      for (c = 3; c <= 7; c++) {
        p = median(s, "plouzavel", c); r = median(s, "reference", c); q = median(s, "qt", c)
        if (c <= 4) { p /= 1e9; r /= 1e9; q /= 1e9 }
        if (c == 6) { p /= 1024; r /= 1024; q /= 1024 }
        fmt = c <= 4 ? "%-44s %10.3f %10.3f %10.3f" : (c == 6 ? "%-44s %10.1f %10.1f %10.1f" : "%-44s %10d %10d %10d")
        printf fmt, label[c - 2], p, r, q
        if (r > 0) printf " %8.2f", p / r; else printf " %8s", "-"
        if (q > 0) printf " %8.2f\n", p / q; else printf " %8s\n", "-"
      }
      f = median(s, "framed", 3)
      if (f > 0)
        printf "CPU s, pointer moving: frameless %.3f, framed %.3f, ratio %.2f\n", median(s, "plouzavel", 3) / 1e9, f / 1e9, median(s, "plouzavel", 3) / f
    }
    if (count > 1) {
      first = median(session[1], "plouzavel", 3)
      printf "\nthe program'"'"'s CPU s with the pointer moving, median of %d rounds:\n", rounds
      for (k = 1; k <= count; k++) {
        p = median(session[k], "plouzavel", 3)
        printf "  %-14s %8.3f", session[k], p / 1e9
        if (k > 1 && first > 0) printf "   %.2fx %s", p / first, session[1]
        printf "\n"
      }
    }
  }' "$RESULTS"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
