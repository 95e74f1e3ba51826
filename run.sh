#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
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
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target pelago
exec build/Pelago/Pelago/pelago "$@"
