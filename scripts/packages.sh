# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by run.sh and test.sh: makes sure the Debian packages of the build (and, with
# PELAGO_TEST_PACKAGES=1, of the tests; with PELAGO_BENCH_PACKAGES=1, of bench/run.sh; with
# PELAGO_PACKAGE_PACKAGES=1, of package.sh) are installed.
# Installs only what is missing.
pelago_build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-qpa-plugins
  libasio-dev libheif-dev zlib1g-dev libtiff-dev libgl-dev libxcb1-dev libxcb-record0-dev attr
  libwayland-dev librust-wayland-protocols-dev
  # lrelease and lupdate with their CMake functions, for the translations of translations/
  qt6-l10n-tools qt6-tools-dev
)
# CPack's DEB generator finds the binaries with file and their libraries with dpkg-shlibdeps.
pelago_package_packages=(dpkg-dev file)
pelago_test_packages=(
  libgtest-dev libgmock-dev xvfb trayer xclip xdotool x11-utils x11-xserver-utils imagemagick locales
  sway xwayland wl-clipboard dbus-daemon openbox waybar at-spi2-core python3-pyatspi orca grim slurp
  libglib2.0-bin dconf-service dconf-gsettings-backend dconf-cli xfconf xfce4-panel xfce4-sntray-plugin
  dbus-bin systemd
  "${pelago_package_packages[@]}" lintian appstream desktop-file-utils
)
pelago_bench_packages=(
  libbenchmark-dev libvips-tools imagemagick xclip xvfb trayer attr inotify-tools util-linux
  # bench/menu.sh: a window manager, the tray click, the icon's place, the session and accessibility buses,
  # and the probe that reads the menu over AT-SPI and from the screen's pixels
  openbox xdotool x11-utils dbus-daemon at-spi2-core python3-pyatspi gir1.2-gtk-3.0
)

pelago_install_packages() {
  local wanted=("${pelago_build_packages[@]}")
  if [ "${PELAGO_TEST_PACKAGES:-0}" = 1 ]; then wanted+=("${pelago_test_packages[@]}"); fi
  if [ "${PELAGO_BENCH_PACKAGES:-0}" = 1 ]; then wanted+=("${pelago_bench_packages[@]}"); fi
  if [ "${PELAGO_PACKAGE_PACKAGES:-0}" = 1 ]; then wanted+=("${pelago_package_packages[@]}"); fi
  local missing=()
  local package
  for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" != 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}
