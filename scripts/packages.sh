# The Debian packages the project needs, sourced by the run and test commands.
BUILD_PACKAGES=(g++ cmake make pkg-config qt6-base-dev libgl-dev libxcb1-dev libxcb-shape0-dev
                libxcb-xfixes0-dev libxcb-xinput-dev libqt6gui6 fonts-dejavu-core)
TEST_PACKAGES=(xvfb openbox xdotool x11-utils x11-xserver-utils imagemagick libbenchmark-dev
               libx11-dev libxext-dev clang libclang-rt-dev xauth)
# Rendering the icon's PNG sizes at build time; validating and packaging what is installed.
BUILD_PACKAGES+=(librsvg2-bin)
TEST_PACKAGES+=(desktop-file-utils appstream libxml2-utils man-db groff-base dpkg-dev file lintian)
# The other window managers the desktop tests run under, installed without what they
# recommend (KWin's would bring a whole Plasma desktop). kwin-style-breeze is the decoration
# that makes KWin draw frames; dbus runs each under a session bus of its own (dbus-run-session).
WM_PACKAGES=(xfwm4 metacity icewm kwin-x11 kwin-style-breeze dbus)
# xfconf-query switches xfwm4's compositor on and off in the composited desktop tests.
WM_PACKAGES+=(xfconf)
# Plasma's Wayland session for the Wayland tests: KWin nested in Xvfb with its Xwayland, and Qt's
# Wayland platform for a native Wayland window beside the eyes.
WM_PACKAGES+=(kwin-wayland xwayland qt6-wayland)
# GNOME Shell headless with its Xwayland for the GNOME tests (label gnome), gjs for the
# extension's logic test, and Qt's Wayland platform for the native test window; without what
# they recommend (GNOME Shell's would bring a whole desktop).
GNOME_PACKAGES=(gnome-shell gjs xwayland qt6-wayland dbus)
