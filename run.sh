#!/usr/bin/env bash
# Installs what is missing, builds, and starts Pelago in this desktop session.
set -euo pipefail
cd "$(dirname "$0")"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Pelago needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  exit 1
fi
source scripts/packages.sh
pelago_install_packages
# The tests' packages are ./test.sh's business: without GoogleTest the build leaves the tests out.
if [ ! -f build/build.ninja ]; then
  tests=OFF
  dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "install ok installed" && tests=ON
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELAGO_BUILD_TESTS=$tests
fi
cmake --build build --target pelago
exec build/Pelago/Pelago/pelago "$@"
