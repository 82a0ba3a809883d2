# Sourced by the test command: start_kwin_wayland [SCALE] starts a Plasma-like Wayland session
# with KWin nested in a private Xvfb, stop_kwin_wayland stops it. Never touches the user's own
# display or session.
#   start_kwin_wayland exports the session's environment (WAYLAND_DISPLAY, DISPLAY of KWin's
#   Xwayland, DBUS_SESSION_BUS_ADDRESS, a fresh HOME and XDG_RUNTIME_DIR, XDG_SESSION_TYPE and
#   XDG_CURRENT_DESKTOP) and OUTER_DISPLAY, the Xvfb on which xdotool drives KWin's pointer and
#   whose root window shows the composited desktop. SCALE 2 gives the output scale 2, with the
#   X clients scaling themselves as Plasma sets it (Xwayland's root twice the logical size,
#   Xft.dpi 192), and exports KWIN_WAYLAND_SCALE.
KWIN_WAYLAND_PIDS=()
KWIN_WAYLAND_DIR=""

start_kwin_wayland() {
  local scale="${1:-1}" fifo n dir ready=""
  dir=$(mktemp -d /tmp/plz-kwin.XXXXXX)
  KWIN_WAYLAND_DIR="$dir"
  mkdir -p "$dir/home/.config" "$dir/runtime"
  chmod 700 "$dir/runtime"
  fifo="$dir/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
  KWIN_WAYLAND_PIDS+=($!)
  read -r -t 20 n <"$fifo" || true
  [ -n "$n" ] || { echo "Xvfb did not start"; cat "$dir/xvfb.log"; return 1; }
  export OUTER_DISPLAY=":${n}"
  for _ in $(seq 1 100); do DISPLAY="$OUTER_DISPLAY" xdpyinfo >/dev/null 2>&1 && ready=1 && break; sleep 0.1; done
  [ -n "$ready" ] || { echo "Xvfb on ${OUTER_DISPLAY} does not answer"; stop_kwin_wayland; return 1; }

  # Some containers refuse to run the installed binary, which carries a file capability: a
  # plain copy runs, under the same name, which KWin checks.
  mkdir -p "$dir/bin"
  cp "$(command -v kwin_wayland)" "$dir/bin/kwin_wayland"
  # As Plasma sets it at scale 2: X clients scale themselves. KWin 5 takes the scale it gives
  # Xwayland from kwinrc, where Plasma's display settings write it; KWin 6 gives the largest
  # output scale by itself.
  local version
  version=$(dpkg-query -W -f '${Version}' kwin-wayland 2>/dev/null)
  version=${version#*:}
  if [ "$scale" != 1 ] && [ "${version%%.*}" -lt 6 ] 2>/dev/null; then
    printf '[Xwayland]\nScale=%s\n' "$scale" >"$dir/home/.config/kwinrc"
  fi
  # The session's environment, told by a program that KWin starts inside the session and that
  # lives as long as it.
  cat >"$dir/session.sh" <<SESSION
#!/bin/sh
env > "$dir/session.env.new" && mv "$dir/session.env.new" "$dir/session.env"
[ "$scale" = 1 ] || echo "Xft.dpi: $((96 * scale))" | xrdb -merge
exec sleep infinity
SESSION
  chmod +x "$dir/session.sh"
  local socket="wayland-plz-$$-${n}"
  # The output's size is logical: at scale 2 it fills the 1280 x 800 Xvfb with half of it.
  local -a outputs=(--width $((1280 / scale)) --height $((800 / scale)))
  [ "$scale" = 1 ] || outputs+=(--scale "$scale")
  (
    cd "$dir" || exit 1
    exec env -i PATH="$dir/bin:$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
      XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KWIN_COMPOSE=Q LANG=C.UTF-8 \
      DISPLAY="$OUTER_DISPLAY" \
      dbus-run-session -- kwin_wayland --x11-display "$OUTER_DISPLAY" --xwayland --socket "$socket" \
        "${outputs[@]}" --no-lockscreen --no-global-shortcuts --no-kactivities \
        --exit-with-session "$dir/session.sh"
  ) >"$dir/kwin.log" 2>&1 &
  KWIN_WAYLAND_PIDS+=($!)
  for _ in $(seq 1 300); do [ -f "$dir/session.env" ] && break; sleep 0.1; done
  [ -f "$dir/session.env" ] || { echo "kwin_wayland did not start"; cat "$dir/kwin.log"; stop_kwin_wayland; return 1; }
  local name
  for name in WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS; do
    export "$(grep -m1 "^${name}=" "$dir/session.env")"
  done
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
  export KWIN_WAYLAND_SCALE="$scale"
  unset XAUTHORITY
  ready=""
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && ready=1 && break; sleep 0.1; done
  [ -n "$ready" ] || { echo "KWin's Xwayland on ${DISPLAY} does not answer"; cat "$dir/kwin.log"; stop_kwin_wayland; return 1; }
  echo "KWin Wayland session ${WAYLAND_DISPLAY} at scale ${scale}: Xwayland ${DISPLAY}, inside Xvfb ${OUTER_DISPLAY}"
}

stop_kwin_wayland() {
  local i
  for ((i = ${#KWIN_WAYLAND_PIDS[@]} - 1; i >= 0; i--)); do
    pkill -P "${KWIN_WAYLAND_PIDS[i]}" 2>/dev/null || true
    kill "${KWIN_WAYLAND_PIDS[i]}" 2>/dev/null || true
    wait "${KWIN_WAYLAND_PIDS[i]}" 2>/dev/null || true
  done
  KWIN_WAYLAND_PIDS=()
  [ -z "$KWIN_WAYLAND_DIR" ] || rm -rf "$KWIN_WAYLAND_DIR"
  KWIN_WAYLAND_DIR=""
}

# Runs the tests labelled wayland of a build folder in a fresh session at each scale given
# (default: KWIN_WAYLAND_SCALES, else 1 and 2), each in a subshell whose environment (the
# session's displays, bus and home) ends with it.
#   run_kwin_wayland_tests BUILD_DIR [SCALE...]
run_kwin_wayland_tests() {
  local build="$1" scale; shift
  local -a scales=("$@")
  [ ${#scales[@]} -gt 0 ] || read -r -a scales <<<"${KWIN_WAYLAND_SCALES:-1 2}"
  for scale in "${scales[@]}"; do
    echo "=== ${build}: Wayland tests under kwin_wayland $(dpkg-query -W -f "\${Version}" kwin-wayland 2>/dev/null) at scale ${scale}"
    (
      trap stop_kwin_wayland EXIT
      start_kwin_wayland "${scale}" && ctest --test-dir "${build}" -L wayland --output-on-failure
    ) || return 1
  done
}
