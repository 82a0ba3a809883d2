# Sourced by the test command: start_gnome_shell [SCALE] starts GNOME Shell headless as a
# Wayland compositor with one virtual monitor, on a session bus, a stand-in system bus, a home
# and a runtime folder of its own, with Plouzavel's extension (from the build tree, as if
# installed system-wide) and a test-only extension enabled; stop_gnome_shell stops it all and
# removes the folders. Exports for the tests: DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY,
# DISPLAY and XAUTHORITY (Mutter's Xwayland), XDG_RUNTIME_DIR, GNOME_SHELL_SCALE.
#   SCALE: 1 (the default) or 2, the monitor's scale.
#   GNOME_SHELL_BUILD: the build folder whose data/share holds the extension (build).
# The test-only extension (tests/gnome_desktop/testkit) puts the shell in unsafe mode, so that
# the tests can ask it through org.gnome.Shell.Eval what it sees (windows, stacking, pointer).
GNOME_SHELL_PIDS=()
GNOME_SHELL_DIR=""
# The variables start_gnome_shell exports, and what they were before, for stop_gnome_shell.
GNOME_SHELL_VARS=(DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS WAYLAND_DISPLAY DISPLAY XAUTHORITY
                  XDG_RUNTIME_DIR XDG_SESSION_TYPE GNOME_SHELL_SCALE)
GNOME_SHELL_SAVED=()

_gnome_shell_major() {
  gnome-shell --version | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p'
}

start_gnome_shell() {
  local scale="${1:-1}" build="${GNOME_SHELL_BUILD:-build}" major root testkit
  root="$(pwd)"
  major=$(_gnome_shell_major)
  [ -n "$major" ] || { echo "gnome-shell does not say its version"; return 1; }
  # Mutter refuses a /tmp/.X11-unix that is not world-writable (1777, as every system makes
  # it); some containers make it 755.
  if [ -d /tmp/.X11-unix ] && [ "$(stat -c %a /tmp/.X11-unix)" != 1777 ] && [ "$(id -u)" = 0 ]; then
    chmod 1777 /tmp/.X11-unix
  fi
  local var
  GNOME_SHELL_SAVED=()
  for var in "${GNOME_SHELL_VARS[@]}"; do
    if [ -n "${!var+set}" ]; then GNOME_SHELL_SAVED+=("${var}=${!var}"); else GNOME_SHELL_SAVED+=("${var}"); fi
  done
  GNOME_SHELL_DIR=$(mktemp -d /tmp/plz-gnome.XXXXXX)
  mkdir -m 700 "$GNOME_SHELL_DIR/run"
  mkdir "$GNOME_SHELL_DIR/home"
  export XDG_RUNTIME_DIR="$GNOME_SHELL_DIR/run" XDG_SESSION_TYPE=wayland
  local home="$GNOME_SHELL_DIR/home"
  # The buses start what they activate (dconf's writer among them) in this home, too.
  local homeenv=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
                 XDG_CACHE_HOME="$home/.cache")
  # Its login-manager code gives up without a system bus: a stand-in one, empty.
  "${homeenv[@]}" dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/system-bus" \
    >"$GNOME_SHELL_DIR/system-bus.log" 2>&1 &
  GNOME_SHELL_PIDS+=($!)
  "${homeenv[@]}" dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    >"$GNOME_SHELL_DIR/session-bus.log" 2>&1 &
  GNOME_SHELL_PIDS+=($!)
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/system-bus"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  for _ in $(seq 1 50); do [ -S "$XDG_RUNTIME_DIR/bus" ] && [ -S "$XDG_RUNTIME_DIR/system-bus" ] && break; sleep 0.1; done

  # The test-only extension, in the form this shell loads.
  testkit="$home/.local/share/gnome-shell/extensions/plouzavel-testkit@plouzavel.test"
  mkdir -p "$testkit"
  if [ "$major" -ge 45 ]; then
    cp "$root/tests/gnome_desktop/testkit/extension.js" "$testkit/extension.js"
  else
    cp "$root/tests/gnome_desktop/testkit/extension-43.js" "$testkit/extension.js"
  fi
  sed "s/@MAJOR@/$major/" "$root/tests/gnome_desktop/testkit/metadata.json.in" >"$testkit/metadata.json"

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
  if [ "$scale" != 1 ]; then
    # Mutter's layout in logical pixels, with X11 windows scaled by it: the default on GNOME.
    "${gs[@]}" set org.gnome.mutter experimental-features "['scale-monitor-framebuffer']"
  fi
  export GNOME_SHELL_SCALE="$scale"
  # The desktop is 1024 x 768 in logical pixels at either scale.
  local monitor="$((1024 * scale))x$((768 * scale))"
  GNOME_SHELL_LOGICAL_SIZE=1024x768

  "${homeenv[@]}" XDG_DATA_DIRS="$root/$build/data/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
    gnome-shell --wayland --headless --virtual-monitor "$monitor" --wayland-display wayland-plz \
    >"$GNOME_SHELL_DIR/shell.log" 2>&1 &
  GNOME_SHELL_PIDS+=($!)
  export WAYLAND_DISPLAY=wayland-plz

  # Ready once the test-only extension answers (its enable() runs after the shell's start).
  local ready=""
  for _ in $(seq 1 300); do
    if [ "$(gnome_shell_eval 'typeof plzTestkit' 2>/dev/null)" = object ]; then ready=1; break; fi
    kill -0 "${GNOME_SHELL_PIDS[-1]}" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$ready" ] || { echo "GNOME Shell did not start"; cat "$GNOME_SHELL_DIR/shell.log"; stop_gnome_shell; return 1; }
  # The shell opens the overview once its start is over; the tests want the windows.
  local hidden=0
  for _ in $(seq 1 300); do
    if [ "$(gnome_shell_eval 'const {overview, layoutManager} = plzTestkit.Main;
        if (!layoutManager._startingUp) overview.hide();
        !layoutManager._startingUp && !overview.visible && !overview.animationInProgress')" = true ]; then
      hidden=$((hidden + 1))
      [ "$hidden" -ge 5 ] && break
    else
      hidden=0
    fi
    sleep 0.1
  done
  if [ "$scale" != 1 ]; then
    gnome_shell_set_scale "$scale" ||
      { echo "cannot set the monitor's scale to $scale"; stop_gnome_shell; return 1; }
  fi
  export DISPLAY
  DISPLAY=$(gnome_shell_eval 'plzTestkit.GLib.getenv("DISPLAY")')
  export XAUTHORITY
  XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n1)
  echo "GNOME Shell $(gnome-shell --version | sed 's/GNOME Shell //') on ${WAYLAND_DISPLAY} (Xwayland ${DISPLAY}), scale ${scale}"
}

# Sets the one monitor's scale through Mutter's display configuration interface (for this run
# only) and waits until the shell's desktop has the size it gives.
gnome_shell_set_scale() {  # scale
  local scale="$1" size
  gnome_shell_eval "const {Gio, GLib} = plzTestkit;
    const call = (method, args, done) => Gio.DBus.session.call('org.gnome.Mutter.DisplayConfig',
      '/org/gnome/Mutter/DisplayConfig', 'org.gnome.Mutter.DisplayConfig', method, args, null,
      0, -1, null, (c, r) => done(c.call_finish(r)));
    call('GetCurrentState', null, state => {
      const [serial, monitors] = state.deep_unpack();
      const [[connector], modes] = monitors[0];
      const mode = modes.find(m => m[6]['is-current']?.unpack()) ?? modes[0];
      call('ApplyMonitorsConfig', new GLib.Variant('(uua(iiduba(ssa{sv}))a{sv})',
        [serial, 1, [[0, 0, ${scale}, 0, true, [[connector, mode[0], {}]]]], {}]), () => {});
    });
    'asked'" >/dev/null || return 1
  for _ in $(seq 1 100); do
    size=$(gnome_shell_eval 'global.display.get_size().join("x")')
    [ "$size" = "$GNOME_SHELL_LOGICAL_SIZE" ] && return 0
    sleep 0.1
  done
  echo "the desktop is ${size}, not ${GNOME_SHELL_LOGICAL_SIZE}, at scale ${scale}"
  return 1
}

# Evaluates JavaScript in the shell; prints the result as a string, fails when it threw.
gnome_shell_eval() {
  local out js="$1"
  # gdbus reads its arguments as GVariant text: the script as a quoted string.
  js="${js//\\/\\\\}"; js="${js//\"/\\\"}"; js="${js//$'\n'/\\n}"
  out=$(gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval "\"$js\"") ||
    return 1
  case "$out" in
    "(true, "*) out="${out#(true, \'}"; out="${out%\')}"; out="${out#\"}"; echo "${out%\"}" ;;
    *) echo "$out" >&2; return 1 ;;
  esac
}

stop_gnome_shell() {
  local i
  for ((i = ${#GNOME_SHELL_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${GNOME_SHELL_PIDS[i]}" 2>/dev/null || true
    wait "${GNOME_SHELL_PIDS[i]}" 2>/dev/null || true
  done
  GNOME_SHELL_PIDS=()
  [ -n "$GNOME_SHELL_DIR" ] && rm -rf "$GNOME_SHELL_DIR"
  GNOME_SHELL_DIR=""
  # The environment as it was: later tests must not think they are on this session.
  local saved
  for saved in "${GNOME_SHELL_SAVED[@]}"; do
    case "$saved" in
      *=*) export "$saved" ;;
      *) unset "$saved" ;;
    esac
  done
  GNOME_SHELL_SAVED=()
}
