#!/usr/bin/env bash
# The test sessions: a private desktop that the tests run in, never the user's own display or
# session bus. CTest starts and stops them itself (tests/CMakeLists.txt); by hand:
#   scripts/session.sh start DIR TYPE ARGS...   starts one in the folder DIR (made afresh), and
#                                               returns once it is ready, or fails having
#                                               stopped all it started, with its logs shown
#   scripts/session.sh run DIR COMMAND...       runs COMMAND with the session's environment
#   scripts/session.sh stop DIR                 stops it all and removes DIR
# The types:
#   x11 WM SIZE              Xvfb with a window manager (openbox, xfwm4, metacity, kwin, icewm),
#                            compositing off, so that a screenshot shows what the X server holds;
#                            or xfwm4-composited, xfwm4 with its compositor on (PLZ_XFWM4_BUS:
#                            the bus its settings are switched on)
#   kwin-wayland SCALE SIZE  KWin's Wayland session nested in an Xvfb of SIZE, at SCALE (1 or 2),
#                            with its Xwayland; OUTER_DISPLAY is the Xvfb, where xdotool drives
#                            KWin's pointer and whose root window shows the composited desktop
#   gnome SCALE SIZE BUILD   GNOME Shell headless, one virtual monitor of SIZE in logical pixels
#                            at SCALE, with Mutter's Xwayland, the extension of the build folder
#                            BUILD (as if installed system-wide) and the test-only extension on;
#                            Mutter scales the X clients, whose root is SIZE
#   gnome-native SCALE SIZE BUILD
#                            the same with Mutter's Xwayland at the monitor's own pixels (GNOME
#                            47 and later): the X clients scale themselves and the X root is
#                            SCALE times SIZE (Xft.dpi says so to them)
# Each session's processes run in process groups of their own, listed in DIR/pids; its
# environment (the displays, the bus, a home and runtime folder of its own; PLZ_SESSION_SCREEN,
# PLZ_SESSION_SCALE, PLZ_SESSION_X11_SCALE: X pixels per logical pixel) is in DIR/env, which `run` reads. A start in a folder that holds a session
# stops that one first (one left by an interrupted run).
# The script can be sourced: session_start, session_stop and session_run are the same commands.

SESSION_SOURCE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"

# --- the contract every session type keeps ------------------------------------------------------
# Inside a start: SESSION_DIR is the folder; spawn starts a process for the session's lifetime,
# wait_until polls for readiness, session_setenv/session_unsetenv set what the tests will see.

spawn() {  # log-name command...: runs it in a process group of its own, output to DIR/name.log
  local name="$1"; shift
  setsid "$@" </dev/null >"${SESSION_DIR}/${name}.log" 2>&1 &
  echo "$!" >>"${SESSION_DIR}/pids"
}

wait_until() {  # seconds description command...: true once the command succeeds in time
  local seconds="$1" what="$2" end; shift 2
  end=$((SECONDS + seconds))
  while ((SECONDS < end)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "session: ${what} did not happen within ${seconds} s" >&2
  return 1
}

session_setenv() {  # name value: for the rest of the start and for the tests
  export "$1=$2"
  printf 'export %s=%q\n' "$1" "$2" >>"${SESSION_DIR}/env"
}

session_unsetenv() {  # name...
  local name
  for name in "$@"; do
    unset "${name}"
    echo "unset ${name}" >>"${SESSION_DIR}/env"
  done
}

# An Xvfb on a free display number, chosen by the server itself (-displayfd), so that sessions
# started side by side never share one. Sets XVFB_DISPLAY.
start_xvfb() {  # size log-name [extra Xvfb options]
  local size="$1" name="$2" fifo n=""; shift 2
  fifo="${SESSION_DIR}/${name}.displayfd"
  mkfifo "${fifo}"
  # -noreset: the server does not reset as probes come and go, which once turned a window
  # manager away.
  spawn "${name}" bash -c 'exec Xvfb -displayfd 3 "$@" 3>"$0"' "${fifo}" \
    -screen 0 "${size}x24" -nolisten tcp -noreset "$@"
  read -r -t 20 n <"${fifo}" || true
  rm -f "${fifo}"
  [ -n "${n}" ] || { echo "session: Xvfb did not start" >&2; return 1; }
  XVFB_DISPLAY=":${n}"
  wait_until 10 "Xvfb on ${XVFB_DISPLAY} answering" env DISPLAY="${XVFB_DISPLAY}" xdpyinfo
}

# --- X11: Xvfb and a window manager ------------------------------------------------------------

window_manager_command() {  # wm: the command that runs it in the foreground
  case "$1" in
    openbox)  echo "openbox --sm-disable" ;;
    xfwm4)    echo "dbus-run-session -- xfwm4 --compositor=off" ;;
    # Its bus is one of the session's own (start_x11), so that a test can switch the compositor.
    xfwm4-composited) echo "xfwm4 --compositor=on" ;;
    metacity) echo "dbus-run-session -- metacity --no-composite --sm-disable" ;;
    # The breeze decoration (kwin-style-breeze) is what makes KWin draw frames at all.
    kwin)     echo "env KWIN_COMPOSE=N dbus-run-session -- kwin_x11" ;;
    icewm)    echo "icewm" ;;
    *)        return 1 ;;
  esac
}

# Ready once it names itself on the check window and lists what it supports.
window_manager_ready() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*') || return 1
  xprop -id "${check}" _NET_WM_NAME 2>/dev/null | grep -q '"' &&
    xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_WM_STATE
}

start_x11() {  # wm size
  local wm="${1:-openbox}" size="${2:-1024x768}" command
  command=$(window_manager_command "${wm}") || { echo "session: unknown window manager ${wm}" >&2; return 1; }
  start_xvfb "${size}" xvfb +extension SHAPE || return 1
  session_setenv DISPLAY "${XVFB_DISPLAY}"
  session_setenv PLZ_SESSION_SCREEN "${size}"
  session_setenv PLZ_SESSION_SCALE 1
  session_setenv PLZ_SESSION_X11_SCALE 1
  session_unsetenv WAYLAND_DISPLAY XAUTHORITY
  if [ "${wm}" = kwin ]; then
    # KWin 6 owns the compositing manager's selection under KWIN_COMPOSE=N as well, so that
    # programs take the desktop for a composited one; its own setting keeps it off in 5 and 6.
    mkdir -p "${SESSION_DIR}/kwin-config"
    printf '[Compositing]\nEnabled=false\n' >"${SESSION_DIR}/kwin-config/kwinrc"
    command="env XDG_CONFIG_HOME=${SESSION_DIR}/kwin-config ${command}"
  fi
  if [ "${wm}" = xfwm4-composited ]; then
    # xfwm4 switches its compositor as its setting in xfconf changes: the tests reach that
    # setting on this bus (PLZ_XFWM4_BUS), with xfconf-query.
    spawn xfwm4-bus dbus-daemon --session --nofork --address="unix:path=${SESSION_DIR}/xfwm4-bus"
    wait_until 10 "xfwm4's bus starting" test -S "${SESSION_DIR}/xfwm4-bus" || return 1
    session_setenv PLZ_XFWM4_BUS "unix:path=${SESSION_DIR}/xfwm4-bus"
    command="env DBUS_SESSION_BUS_ADDRESS=${PLZ_XFWM4_BUS} ${command}"
  fi
  # shellcheck disable=SC2086 # the command line as written above
  spawn "${wm}" ${command}
  wait_until 30 "${wm} starting" window_manager_ready || return 1
  echo "X server on ${DISPLAY} with ${wm}"
}

# --- KWin's Wayland session, nested in Xvfb -----------------------------------------------------

start_kwin-wayland() {  # scale size
  local scale="${1:-1}" size="${2:-1280x800}" dir="${SESSION_DIR}" version name
  mkdir -p "${dir}/home/.config" "${dir}/runtime" "${dir}/bin"
  chmod 700 "${dir}/runtime"
  start_xvfb "${size}" xvfb || return 1
  # Some containers refuse to run the installed binary, which carries a file capability: a
  # plain copy runs, under the same name, which KWin checks.
  cp "$(command -v kwin_wayland)" "${dir}/bin/kwin_wayland"
  # As Plasma sets it at scale 2: X clients scale themselves. KWin 5 takes the scale it gives
  # Xwayland from kwinrc, where Plasma's display settings write it; KWin 6 gives the largest
  # output scale by itself.
  version=$(dpkg-query -W -f '${Version}' kwin-wayland 2>/dev/null)
  version=${version#*:}
  if [ "${scale}" != 1 ] && [ "${version%%.*}" -lt 6 ] 2>/dev/null; then
    printf '[Xwayland]\nScale=%s\n' "${scale}" >"${dir}/home/.config/kwinrc"
  fi
  # The session's environment, told by a program that KWin starts inside the session and that
  # lives as long as it.
  cat >"${dir}/session-inside.sh" <<SESSION
#!/bin/sh
env > "${dir}/inside.env.new" && mv "${dir}/inside.env.new" "${dir}/inside.env"
[ "${scale}" = 1 ] || echo "Xft.dpi: $((96 * scale))" | xrdb -merge
exec sleep infinity
SESSION
  chmod +x "${dir}/session-inside.sh"
  # The output's size is logical: at scale 2 it fills the Xvfb with half of it.
  local width="${size%x*}" height="${size#*x}"
  local -a outputs=(--width $((width / scale)) --height $((height / scale)))
  [ "${scale}" = 1 ] || outputs+=(--scale "${scale}")
  (
    cd "${dir}" || exit 1
    spawn kwin env -i PATH="${dir}/bin:${PATH}" HOME="${dir}/home" XDG_RUNTIME_DIR="${dir}/runtime" \
      XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KWIN_COMPOSE=Q LANG=C.UTF-8 \
      DISPLAY="${XVFB_DISPLAY}" \
      dbus-run-session -- kwin_wayland --x11-display "${XVFB_DISPLAY}" --xwayland \
        --socket "wayland-plz-${XVFB_DISPLAY#:}" "${outputs[@]}" --no-lockscreen \
        --no-global-shortcuts --no-kactivities --exit-with-session "${dir}/session-inside.sh"
  )
  wait_until 30 "kwin_wayland starting its session" test -f "${dir}/inside.env" || return 1
  for name in WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS; do
    session_setenv "${name}" "$(sed -n "s/^${name}=//p" "${dir}/inside.env" | head -n 1)"
  done
  session_setenv OUTER_DISPLAY "${XVFB_DISPLAY}"
  session_setenv HOME "${dir}/home"
  session_setenv XDG_RUNTIME_DIR "${dir}/runtime"
  session_setenv XDG_SESSION_TYPE wayland
  session_setenv XDG_CURRENT_DESKTOP KDE
  session_setenv KWIN_WAYLAND_SCALE "${scale}"
  session_setenv PLZ_SESSION_SCREEN "${size}"
  session_setenv PLZ_SESSION_SCALE "${scale}"
  # The X clients scale themselves: the X root has the outer screen's pixels.
  session_setenv PLZ_SESSION_X11_SCALE "${scale}"
  session_unsetenv XAUTHORITY
  wait_until 10 "KWin's Xwayland on ${DISPLAY} answering" xdpyinfo || return 1
  echo "KWin Wayland session ${WAYLAND_DISPLAY} at scale ${scale}: Xwayland ${DISPLAY}, inside Xvfb ${OUTER_DISPLAY}"
}

# --- GNOME Shell headless ----------------------------------------------------------------------

# Evaluates JavaScript in the shell (org.gnome.Shell.Eval, answered while the test-only extension
# is on); prints the result, fails when it threw.
gnome_shell_eval() {
  local out js="$1"
  # gdbus reads its arguments as GVariant text: the script as a quoted string.
  js="${js//\\/\\\\}"; js="${js//\"/\\\"}"; js="${js//$'\n'/\\n}"
  out=$(gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval "\"$js\"") ||
    return 1
  case "${out}" in
    "(true, "*) out="${out#(true, \'}"; out="${out%\')}"; out="${out#\"}"; echo "${out%\"}" ;;
    *) echo "${out}" >&2; return 1 ;;
  esac
}

gnome_shell_answers() {  # expression expected
  [ "$(gnome_shell_eval "$1" 2>/dev/null)" = "$2" ]
}

# True once the shell's start is over and the overview it opens then is closed, five times in a
# row: the tests want the windows.
gnome_shell_settled() {
  local i
  for i in 1 2 3 4 5; do
    gnome_shell_answers 'plzTestkit.settle()' true || return 1
    sleep 0.1
  done
}

# The X root's size, WIDTHxHEIGHT.
x11_root_size() {
  xdpyinfo 2>/dev/null | sed -n 's/^ *dimensions: *\([0-9]*x[0-9]*\) pixels.*/\1/p' | head -n 1
}

x11_root_is() {  # size
  [ "$(x11_root_size)" = "$1" ]
}

start_gnome() {  # scale size build
  local scale="${1:-1}" size="${2:-1024x768}" build="${3:-${SESSION_SOURCE}/build}" major dir="${SESSION_DIR}"
  # X pixels per logical pixel: the scale where Xwayland has the monitor's own pixels.
  local x11_scale=1
  [ -z "${GNOME_XWAYLAND_NATIVE:-}" ] || x11_scale="${scale}"
  major=$(gnome-shell --version | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')
  [ -n "${major}" ] || { echo "session: gnome-shell does not say its version" >&2; return 1; }
  if [ -n "${GNOME_XWAYLAND_NATIVE:-}" ] && [ "${major}" -lt 47 ]; then
    echo "session: GNOME Shell ${major} has no Xwayland at the monitor's pixels (47 and later)" >&2
    return 1
  fi
  [ -d "${build}/data/share/gnome-shell/extensions" ] ||
    { echo "session: no extension in ${build}/data/share (is ${build} a configured build?)" >&2; return 1; }
  # Mutter refuses a /tmp/.X11-unix that is not world-writable (1777, as every system makes
  # it); some containers make it 755.
  if [ -d /tmp/.X11-unix ] && [ "$(stat -c %a /tmp/.X11-unix)" != 1777 ] && [ "$(id -u)" = 0 ]; then
    chmod 1777 /tmp/.X11-unix
  fi
  mkdir -m 700 "${dir}/run"
  mkdir "${dir}/home"
  local home="${dir}/home"
  session_setenv XDG_RUNTIME_DIR "${dir}/run"
  session_setenv XDG_SESSION_TYPE wayland
  session_unsetenv DISPLAY XAUTHORITY WAYLAND_DISPLAY
  # The buses start what they activate (dconf's writer among them) in this home, too.
  local homeenv=(env HOME="${home}" XDG_CONFIG_HOME="${home}/.config" XDG_DATA_HOME="${home}/.local/share"
                 XDG_CACHE_HOME="${home}/.cache")
  # Its login-manager code gives up without a system bus: a stand-in one, empty.
  spawn system-bus "${homeenv[@]}" dbus-daemon --session --nofork --address="unix:path=${dir}/run/system-bus"
  spawn session-bus "${homeenv[@]}" dbus-daemon --session --nofork --address="unix:path=${dir}/run/bus"
  session_setenv DBUS_SYSTEM_BUS_ADDRESS "unix:path=${dir}/run/system-bus"
  session_setenv DBUS_SESSION_BUS_ADDRESS "unix:path=${dir}/run/bus"
  wait_until 10 "the buses starting" test -S "${dir}/run/bus" -a -S "${dir}/run/system-bus" || return 1

  # The test-only extension, in the form this shell loads: its kit is one file for both.
  local kit="${SESSION_SOURCE}/tests/gnome_desktop/testkit"
  local testkit="${home}/.local/share/gnome-shell/extensions/plouzavel-testkit@plouzavel.test"
  mkdir -p "${testkit}"
  if [ "${major}" -ge 45 ]; then
    cp "${kit}/extension.js" "${testkit}/extension.js"
    { cat "${kit}/kit.js"; echo; echo 'export {makeKit};'; } >"${testkit}/kit.js"
  else
    cp "${kit}/extension-43.js" "${testkit}/extension.js"
    cp "${kit}/kit.js" "${testkit}/kit.js"
  fi
  sed "s/@MAJOR@/${major}/" "${kit}/metadata.json.in" >"${testkit}/metadata.json"

  # Settings before it starts: both extensions on, no animations, no lock, no banners.
  local gs=("${homeenv[@]}" gsettings)
  "${gs[@]}" set org.gnome.shell disable-user-extensions false
  "${gs[@]}" set org.gnome.shell enabled-extensions \
    "['plouzavel-testkit@plouzavel.test', 'plouzavel@plouzavel.github.io']"
  "${gs[@]}" set org.gnome.desktop.interface enable-animations false
  "${gs[@]}" set org.gnome.desktop.screensaver lock-enabled false
  "${gs[@]}" set org.gnome.desktop.session idle-delay 0
  "${gs[@]}" set org.gnome.desktop.notifications show-banners false
  "${gs[@]}" set org.gnome.desktop.background picture-options none
  "${gs[@]}" set org.gnome.desktop.background primary-color '#3465a4'
  "${gs[@]}" set org.gnome.desktop.background color-shading-type solid
  if [ -n "${GNOME_XWAYLAND_NATIVE:-}" ]; then
    # The layout in logical pixels, and Xwayland at the monitor's pixels: the X clients scale
    # themselves, as where a user turns on the fractional scaling of GNOME 47 and later.
    "${gs[@]}" set org.gnome.mutter experimental-features \
      "['scale-monitor-framebuffer', 'xwayland-native-scaling']"
  elif [ "${scale}" != 1 ]; then
    # Mutter's layout in logical pixels, with X11 windows scaled by it: the default on GNOME.
    "${gs[@]}" set org.gnome.mutter experimental-features "['scale-monitor-framebuffer']"
  fi
  session_setenv GNOME_SHELL_SCALE "${scale}"
  session_setenv PLZ_SESSION_SCREEN "${size}"
  session_setenv PLZ_SESSION_SCALE "${scale}"
  session_setenv PLZ_SESSION_X11_SCALE "${x11_scale}"
  local width="${size%x*}" height="${size#*x}"
  spawn shell "${homeenv[@]}" \
    XDG_DATA_DIRS="${build}/data/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
    gnome-shell --wayland --headless --virtual-monitor "$((width * scale))x$((height * scale))" \
    --wayland-display wayland-plz
  session_setenv WAYLAND_DISPLAY wayland-plz

  # Ready once the test-only extension answers (its enable() runs after the shell's start).
  wait_until 60 "GNOME Shell starting" gnome_shell_answers 'typeof plzTestkit' object || return 1
  wait_until 30 "GNOME Shell's overview closing" gnome_shell_settled || return 1
  if [ "${scale}" != 1 ]; then
    gnome_shell_eval "plzTestkit.setScale(${scale})" >/dev/null &&
      wait_until 10 "the monitor's scale becoming ${scale}" gnome_shell_answers 'plzTestkit.desktopSize()' "${size}" ||
      return 1
  fi
  session_setenv DISPLAY "$(gnome_shell_eval 'plzTestkit.GLib.getenv("DISPLAY")')"
  session_setenv XAUTHORITY "$(ls "${dir}/run"/.mutter-Xwaylandauth.* 2>/dev/null | head -n1)"
  # The X root follows the monitor's scale (Xwayland changes its size with the outputs').
  local root
  root="$((width * x11_scale))x$((height * x11_scale))"
  wait_until 30 "Xwayland's root becoming ${root}" x11_root_is "${root}" ||
    { echo "session: Xwayland's root is $(x11_root_size)" >&2; return 1; }
  if [ "${x11_scale}" != 1 ]; then
    # As GNOME's settings daemon tells the X clients that scale themselves.
    echo "Xft.dpi: $((96 * x11_scale))" | xrdb -merge || return 1
  fi
  echo "GNOME Shell ${major} on ${WAYLAND_DISPLAY} (Xwayland ${DISPLAY}, root ${root}), scale ${scale}"
}

start_gnome-native() {  # scale size build
  GNOME_XWAYLAND_NATIVE=1 start_gnome "$@"
}

# --- the commands ------------------------------------------------------------------------------

session_stop() {  # dir: every process group of the session, the last started first
  local dir="$1" pid i
  [ -f "${dir}/pids" ] || { rm -rf "${dir}"; return 0; }
  local -a pids
  mapfile -t pids <"${dir}/pids"
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM -- "-${pids[i]}" 2>/dev/null || true
  done
  # Some take a second or two to end (Xvfb, the shell): they end side by side.
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 -- "-${pid}" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-${pid}" 2>/dev/null || true
  done
  rm -rf "${dir}"
}

session_start() {  # dir type args...
  local dir="$1" type="$2"; shift 2
  declare -F "start_${type}" >/dev/null || { echo "session: unknown type ${type}" >&2; return 2; }
  session_stop "${dir}"
  mkdir -p "${dir}"
  dir="$(cd "${dir}" && pwd -P)"
  : >"${dir}/env"
  : >"${dir}/pids"
  if ! (SESSION_DIR="${dir}" "start_${type}" "$@"); then
    local log
    for log in "${dir}"/*.log; do
      [ -s "${log}" ] && { echo "--- ${log##*/}"; tail -n 40 "${log}"; }
    done >&2
    session_stop "${dir}"
    return 1
  fi
}

session_run() {  # dir command...
  local dir="$1"; shift
  [ -f "${dir}/env" ] || { echo "session: none in ${dir}" >&2; return 1; }
  # shellcheck disable=SC1091
  (source "${dir}/env" && exec "$@")
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  case "${1:-}" in
    start) shift; session_start "$@" ;;
    stop)  shift; session_stop "$@" ;;
    run)   shift; session_run "$@" ;;
    *) echo "usage: $0 start DIR TYPE ARGS... | run DIR COMMAND... | stop DIR" >&2; exit 2 ;;
  esac
fi
