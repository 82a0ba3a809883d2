# Sourced by the test command: start_xserver [WM] starts Xvfb and a window manager on a free
# display number and exports DISPLAY; stop_xserver stops both. Never touches the user's own
# display.
#   WM: openbox (the default), xfwm4, metacity, kwin or icewm; X_WINDOW_MANAGER sets the
#   default. Compositing is off under each, so that a screenshot shows what the X server
#   holds, desktop included. xfwm4-composited is xfwm4 with its compositor on: the desktop
#   tests then see the eyes as a compositing desktop shows them.
# The window managers the test command runs the desktop tests under.
X_WINDOW_MANAGERS=(openbox xfwm4 metacity kwin icewm)
XSERVER_PIDS=()

# The command that runs the window manager in the foreground.
window_manager_command() {  # wm
  case "$1" in
    openbox)  echo "openbox --sm-disable" ;;
    xfwm4)    echo "dbus-run-session -- xfwm4 --compositor=off" ;;
    # Its bus is one of the test's own (start_xserver), so that a test can switch the compositor.
    xfwm4-composited) echo "xfwm4 --compositor=on" ;;
    metacity) echo "dbus-run-session -- metacity --no-composite --sm-disable" ;;
    # The breeze decoration (kwin-style-breeze) is what makes KWin draw frames at all.
    kwin)     echo "env KWIN_COMPOSE=N dbus-run-session -- kwin_x11" ;;
    icewm)    echo "icewm" ;;
    *)        return 1 ;;
  esac
}

start_xserver() {
  local wm="${1:-${X_WINDOW_MANAGER:-openbox}}" command fifo log n
  command=$(window_manager_command "$wm") || { echo "unknown window manager: $wm"; return 1; }
  fifo=$(mktemp -u /tmp/plz-displayfd.XXXXXX)
  mkfifo "$fifo"
  log=$(mktemp /tmp/plz-xvfb.XXXXXX.log)
  # -displayfd lets the server pick a free display number itself, so that two test runs
  # started at the same moment never share one.
  # -noreset: the server does not reset as the probes below come and go, which once turned the
  # window manager away.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset +extension SHAPE 3>"$fifo" >"$log" 2>&1 &
  XSERVER_PIDS+=($!)
  read -r -t 20 n <"$fifo" || true
  rm -f "$fifo"
  [ -n "$n" ] || { echo "Xvfb did not start"; cat "$log"; return 1; }
  export DISPLAY=":${n}"
  local ready=""
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && ready=1 && break; sleep 0.1; done
  [ -n "$ready" ] || { echo "Xvfb on ${DISPLAY} does not answer"; cat "$log"; stop_xserver; return 1; }
  if [ "$wm" = xfwm4-composited ]; then
    # xfwm4 switches its compositor as its setting in xfconf changes: the tests reach that
    # setting on this bus (PLZ_XFWM4_BUS), with xfconf-query.
    local bus
    bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || { stop_xserver; return 1; }
    XSERVER_PIDS+=("$(sed -n 2p <<<"$bus")")
    export PLZ_XFWM4_BUS="$(sed -n 1p <<<"$bus")"
    command="env DBUS_SESSION_BUS_ADDRESS=${PLZ_XFWM4_BUS} ${command}"
  fi
  $command >"${log%.log}-${wm}.log" 2>&1 &
  XSERVER_PIDS+=($!)
  # Ready once it names itself on the check window and lists what it supports.
  local check=""
  for _ in $(seq 1 300); do
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*' || true)
    [ -n "$check" ] && xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q '"' &&
      xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_WM_STATE && break
    check=""
    sleep 0.1
  done
  [ -n "$check" ] || { echo "$wm did not start"; cat "${log%.log}-${wm}.log"; stop_xserver; return 1; }
  echo "X server on ${DISPLAY} with ${wm}"
}

stop_xserver() {
  local i
  # The window manager first, with what it runs under (the session bus), then the server.
  for ((i = ${#XSERVER_PIDS[@]} - 1; i >= 0; i--)); do
    pkill -P "${XSERVER_PIDS[i]}" 2>/dev/null || true
    kill "${XSERVER_PIDS[i]}" 2>/dev/null || true
    wait "${XSERVER_PIDS[i]}" 2>/dev/null || true
  done
  XSERVER_PIDS=()
  unset PLZ_XFWM4_BUS
}
