# Sourced by the test command: start_xserver starts Xvfb and openbox on a free display number
# and exports DISPLAY; stop_xserver stops both. Never touches the user's own display.
XSERVER_PIDS=()
start_xserver() {
  local fifo log n
  fifo=$(mktemp -u /tmp/plz-displayfd.XXXXXX)
  mkfifo "$fifo"
  log=$(mktemp /tmp/plz-xvfb.XXXXXX.log)
  # -displayfd lets the server pick a free display number itself, so that two test runs
  # started at the same moment never share one.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp +extension SHAPE 3>"$fifo" >"$log" 2>&1 &
  XSERVER_PIDS+=($!)
  read -r -t 20 n <"$fifo" || true
  rm -f "$fifo"
  [ -n "$n" ] || { echo "Xvfb did not start"; cat "$log"; return 1; }
  export DISPLAY=":${n}"
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox --sm-disable >"${log%.log}-openbox.log" 2>&1 &
  XSERVER_PIDS+=($!)
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  echo "X server on ${DISPLAY} with openbox"
}
stop_xserver() {
  for pid in "${XSERVER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${XSERVER_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  XSERVER_PIDS=()
}
