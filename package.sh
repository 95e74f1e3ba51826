#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package pelago_<version>_<arch>.deb: installs what is missing, makes a release
# build without the tests in build-package/ (configured once, then incremental), and packs it with
# CPack. An existing build packs the same way with `cmake --build build --target package`.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
PELAGO_PACKAGE_PACKAGES=1 pelago_install_packages

[ -f build-package/build.ninja ] ||
  cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELAGO_BUILD_TESTS=OFF
cmake --build build-package --target package
ls "$PWD"/build-package/pelago_*.deb
