# Sourced by the test command: start_xserver starts Xvfb and openbox on a free display number
# and exports DISPLAY; stop_xserver stops both. Never touches the user's own display.
XSERVER_PIDS=()
start_xserver() {
  local n=90
  while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
  Xvfb ":${n}" -screen 0 1024x768x24 -nolisten tcp +extension SHAPE >/tmp/plz-xvfb-${n}.log 2>&1 &
  XSERVER_PIDS+=($!)
  export DISPLAY=":${n}"
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start on :${n}"; cat /tmp/plz-xvfb-${n}.log; return 1; }
  openbox --sm-disable >/tmp/plz-openbox-${n}.log 2>&1 &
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
