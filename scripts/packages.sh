# The Debian packages the project needs, sourced by the run and test commands.
BUILD_PACKAGES=(g++ cmake make pkg-config qt6-base-dev libgl-dev libxcb1-dev libxcb-shape0-dev
                libqt6gui6 fonts-dejavu-core)
TEST_PACKAGES=(xvfb openbox xdotool x11-utils x11-xserver-utils imagemagick libbenchmark-dev clang
               libclang-rt-14-dev xauth)
