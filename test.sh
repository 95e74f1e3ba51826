#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
PELAGO_TEST_PACKAGES=1 pelago_install_packages

jobs=$(nproc)
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
