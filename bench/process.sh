#!/usr/bin/env bash
# Runs the whole program on a private X server (Xvfb and openbox) twice, for RUN_SECONDS (20)
# each: once while xdotool moves the pointer every 50 ms, once with the pointer still. Prints
# for each run the CPU time the program used (in all, and after its window appeared), its peak
# resident memory and the time from its start until its window was viewable on the screen.
#   bench/process.sh [path/to/plouzavel]      (default: build/app/plouzavel)
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$(realpath "${1:-build/app/plouzavel}")"
RUN_SECONDS="${RUN_SECONDS:-20}"
source scripts/xserver.sh
CONFIG="$(mktemp -d)"
cleanup() { stop_xserver; rm -rf "$CONFIG"; }
trap cleanup EXIT
start_xserver >/dev/null

# One xdotool process walks the pointer round a circle, one step every 50 ms.
mover_script() {
  local steps=$((RUN_SECONDS * 20)) i
  for ((i = 0; i < steps; i++)); do
    awk -v i="$i" 'BEGIN { a = i * 0.12; printf "mousemove %d %d sleep 0.05 ", 512 + 300 * cos(a), 384 + 250 * sin(a) }'
  done
}

run() {  # label, moving|still
  local label="$1" mode="$2" start pid window="" ready mover="" ticks0
  xdotool mousemove 900 100
  start=$(date +%s%N)
  XDG_CONFIG_HOME="$CONFIG" "$BIN" >/dev/null 2>&1 &
  pid=$!
  while [ -z "$window" ]; do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -1 || true)
    [ -n "$window" ] || sleep 0.002
  done
  until xwininfo -id "$window" 2>/dev/null | grep -q IsViewable; do sleep 0.002; done
  ready=$(date +%s%N)
  ticks0=$(cpu_ticks "$pid")
  if [ "$mode" = moving ]; then
    # shellcheck disable=SC2046
    xdotool $(mover_script) &
    mover=$!
  fi
  sleep "$RUN_SECONDS"
  [ -z "$mover" ] || { kill "$mover" 2>/dev/null || true; wait "$mover" 2>/dev/null || true; }
  local ticks hwm
  ticks=$(cpu_ticks "$pid")
  hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v label="$label" -v all="$ticks" -v run="$((ticks - ticks0))" -v hz="$(getconf CLK_TCK)" \
    -v secs="$RUN_SECONDS" -v kib="$hwm" -v ms="$(((ready - start) / 1000000))" 'BEGIN {
      printf "%-15s CPU %5.2f s (%5.2f s in the %d s after the window appeared)   peak RSS %5.1f MiB   first frame after %d ms\n",
        label, all / hz, run / hz, secs, kib / 1024, ms }'
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

run "pointer moving" moving
run "pointer still" still
