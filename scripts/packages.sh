# shellcheck shell=bash disable=SC2034 # the lists are read by those that source this file
# The Debian packages the project needs, by what needs them, by the names Debian 12 and 13 both
# use; sourced by the run and test commands and by the Debian roots' script (debian-root.sh).
BUILD_PACKAGES=(g++ cmake make pkg-config qt6-base-dev libgl-dev libxcb1-dev libxcb-shape0-dev
                libxcb-xfixes0-dev libxcb-xinput-dev libdbus-1-dev libqt6gui6 fonts-dejavu-core)
# Rendering the icon's PNG sizes at build time.
BUILD_PACKAGES+=(librsvg2-bin)
# The unit tests, the benchmarks, the sanitizers and the fuzzer; validating and packaging what
# is installed.
TEST_PACKAGES=(xvfb openbox xdotool x11-utils x11-xserver-utils imagemagick libbenchmark-dev
               libx11-dev libxext-dev clang libclang-rt-dev xauth)
TEST_PACKAGES+=(desktop-file-utils appstream libxml2-utils man-db groff-base dpkg-dev file lintian)

# One list per session type (scripts/session.sh), each installed without what it recommends
# (KWin's would bring a whole Plasma desktop, GNOME Shell's a whole GNOME).
#   unit: the GNOME extension's logic under gjs, on a session bus of its own.
SESSION_PACKAGES_unit=(gjs dbus)
#   x11: Xvfb with each window manager; kwin-style-breeze is the decoration that makes KWin draw
#   frames, dbus runs some of them under a session bus of their own (dbus-run-session).
#   xfconf-query switches xfwm4's compositor on and off in the composited desktop tests.
SESSION_PACKAGES_x11=(xvfb x11-utils xdotool dbus openbox xfwm4 xfconf metacity icewm kwin-x11
                      kwin-style-breeze)
#   kwin-wayland: KWin nested in Xvfb with its Xwayland, and Qt's Wayland platform for a native
#   Wayland window beside the eyes.
SESSION_PACKAGES_kwin_wayland=(xvfb x11-utils x11-xserver-utils xdotool dbus kwin-wayland xwayland
                               qt6-wayland)
#   gnome: GNOME Shell headless with its Xwayland, and Qt's Wayland platform for the native window.
SESSION_PACKAGES_gnome=(gnome-shell gjs xwayland qt6-wayland dbus x11-utils)
SESSION_TYPES=(unit x11 kwin-wayland gnome)

session_packages() {  # type...: prints the packages of those session types, one a line
  local type
  for type in "$@"; do
    local -n list="SESSION_PACKAGES_${type//-/_}"
    printf '%s\n' "${list[@]}"
    unset -n list
  done
}
