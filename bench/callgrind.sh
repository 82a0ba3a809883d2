#!/usr/bin/env bash
# Instruction counts of the program and of the two references (bench/process.sh names them),
# each under callgrind on a private X server (Xvfb and openbox): figures that the load of other
# processes on the machine does not change, where bench/process.sh gives times.
#   bench/callgrind.sh start [plouzavel [xlib_eyes [qt_eyes]]]
#     From exec until the first paint of the window (the two Qt programs: the first entry into
#     Qt's painting of a window; the Xlib one: its request to map the window).
#   bench/callgrind.sh move [plouzavel [xlib_eyes [qt_eyes]]]
#     Instructions per second while the pointer moves as in bench/process.sh (a step every 50 ms
#     round a circle, for SECONDS_MOVING, 10), counted only while it moves; and the X requests and
#     the round trips a second that go through xcb's send and wait functions (Xlib writes its
#     requests through xcb_writev: its requests are not counted, its round trips are).
# OUT (default: a new folder under /tmp) keeps the callgrind files for callgrind_annotate.
# BENCH_WM names the window manager (scripts/session.sh; openbox by default): xfwm4-composited
# profiles the smooth drawing, as the Wayland desktops' Xwayland has it.
set -euo pipefail
cd "$(dirname "$0")/.."
MODE="${1:?start or move}"
BIN="$(realpath "${2:-build/app/plouzavel}")"
REF="$(realpath "${3:-build/bench/xlib_eyes}")"
QT_REF="$(realpath "${4:-build/bench/qt_eyes}")"
SECONDS_MOVING="${SECONDS_MOVING:-10}"
OUT="${OUT:-$(mktemp -d /tmp/callgrind.XXXXXX)}"
mkdir -p "$OUT"
source scripts/session.sh
CONFIG="$(mktemp -d)"
SESSION_AT="$(mktemp -d)/session"
PID=""
cleanup() {
  [ -z "$PID" ] || kill "$PID" 2>/dev/null || true
  session_stop "$SESSION_AT"
  rm -rf "$CONFIG" "$(dirname "$SESSION_AT")"
}
trap cleanup EXIT
session_start "$SESSION_AT" x11 "${BENCH_WM:-openbox}" 1024x768 >/dev/null
source "$SESSION_AT/env"

# Starts NAME (callgrind's output OUT/NAME.*) and waits until its window is viewable.
start_under_callgrind() {
  local name="$1" window=""; shift
  XDG_CONFIG_HOME="$CONFIG" valgrind --tool=callgrind --callgrind-out-file="$OUT/$name.%p" \
    "${CALLGRIND_OPTIONS[@]}" "$@" >"$OUT/$name.log" 2>&1 &
  PID=$!
  while [ -z "$window" ]; do
    window=$(xdotool search --onlyvisible --pid "$PID" 2>/dev/null | tail -1 || true)
    [ -n "$window" ] || sleep 0.05
  done
  until xwininfo -id "$window" 2>/dev/null | grep -q IsViewable; do sleep 0.05; done
}

stop_program() {
  kill -TERM "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  PID=""
}

# The instructions of the program's first dump (children that it forks write files of their own).
first_dump() {
  awk '/^totals:/ { print $2; exit }' "$OUT/$1.$2.1"
}

calls_of() {  # file function-pattern: calls of the functions matching, summed over all callers
  awk -v pat="$2" '
    /^c?fn=\(/ {
      id = $1; sub(/^c?fn=/, "", id)
      name = $0; sub(/^c?fn=\([0-9]+\) ?/, "", name)
      if (name != "") names[id] = name
      if ($0 ~ /^cfn=/) callee = names[id]
      next
    }
    /^calls=/ { split($1, a, "="); if (callee ~ pat) n += a[2]; next }
  END { print n + 0 }' "$1"
}

# One xdotool process walks the pointer round a circle, one step every 50 ms.
mover_script() {
  local steps=$((SECONDS_MOVING * 20)) i
  for ((i = 0; i < steps; i++)); do
    awk -v i="$i" 'BEGIN { a = i * 0.12; printf "mousemove %d %d sleep 0.05 ", 512 + 300 * cos(a), 384 + 250 * sin(a) }'
  done
}

case "$MODE" in
start)
  # A dump as the first paint begins: OUT/NAME.PID.1 holds all that ran before it.
  for name in plouzavel qt xlib; do
    rm -f "$OUT/$name".*
    case "$name" in
      plouzavel) CALLGRIND_OPTIONS=(--dump-before='QWidgetRepaintManager::paintAndFlush*'); start_under_callgrind "$name" "$BIN" ;;
      qt) CALLGRIND_OPTIONS=(--dump-before='QWidgetRepaintManager::paintAndFlush*'); start_under_callgrind "$name" "$QT_REF" 330 285 ;;
      xlib) CALLGRIND_OPTIONS=(--dump-before='XMapWindow'); start_under_callgrind "$name" "$REF" ;;
    esac
    pid=$PID
    sleep 3
    stop_program
    printf '%-10s %12s instructions until the first paint\n' "$name" "$(first_dump "$name" "$pid" || echo '?')"
  done
  ;;
move)
  for name in plouzavel xlib qt; do
    rm -f "$OUT/$name".*
    CALLGRIND_OPTIONS=(--instr-atstart=no)
    case "$name" in
      plouzavel) start_under_callgrind "$name" "$BIN" ;;
      xlib) start_under_callgrind "$name" "$REF" ;;
      qt) start_under_callgrind "$name" "$QT_REF" 330 285 ;;
    esac
    xdotool mousemove 900 100
    sleep 3
    callgrind_control -i on "$PID" >/dev/null 2>&1
    began=$(date +%s%N)
    # shellcheck disable=SC2046
    xdotool $(mover_script)
    callgrind_control -i off "$PID" >/dev/null 2>&1
    ms=$((($(date +%s%N) - began) / 1000000))
    pid=$PID
    stop_program
    file="$OUT/$name.$pid"
    total=$(awk '/^totals:/ { print $2; exit }' "$file")
    sends=$(calls_of "$file" '^xcb_send_request_with_fds64$|^xcb_send_request64$')
    waits=$(calls_of "$file" '^xcb_wait_for_reply64$|^xcb_wait_for_reply$')
    printf '%-10s %12s instructions in %5d ms: %9d a second; %6.1f requests, %6.1f round trips a second\n' \
      "$name" "$total" "$ms" $((total * 1000 / ms)) "$(echo "$sends * 1000 / $ms" | bc -l)" \
      "$(echo "$waits * 1000 / $ms" | bc -l)"
  done
  ;;
*)
  echo "bench/callgrind.sh start|move [programs]" >&2
  exit 2
  ;;
esac
echo "callgrind files in $OUT" >&2
