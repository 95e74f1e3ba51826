#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test; exits non-zero when anything fails, and when
# a suite skipped a test that this machine could have run. The pipeline's suites (label "core") run
# once more under AddressSanitizer/UBSan and under ThreadSanitizer; PELAGO_SANITIZER_RUNS=0 skips
# those two runs. Every build checks the thread contracts.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
PELAGO_TEST_PACKAGES=1 pelago_install_packages

jobs=$(nproc)
status=0

# configure_and_build <build dir> <cmake options...>: configures (quick when nothing changed; ./run.sh
# may have configured build/ without the tests), then builds incrementally. Warnings fail the build.
configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DPELAGO_BUILD_TESTS=ON -DPELAGO_WERROR=ON -DPELAGO_THREAD_CHECKS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# run_suites <build dir> <ctest options...>: runs the suites, then lists every test that skipped
# ("Skipped here:" lines of the suites' output) and fails the run unless each skip is one this machine
# cannot help: a desktop too large for the package list that is not installed, namespaces the machine
# refuses, or (for a user other than root) a test that needs root.
run_suites() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" || status=1
  local skips
  skips=$(grep -h '^Skipped here: ' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u) || true
  [ -n "$skips" ] || return 0
  local allowed='(optional peer .* is not installed|namespaces are refused here)'
  [ "$(id -u)" = 0 ] || allowed="${allowed%)}|needs root.*)"
  echo "Tests skipped in $dir:"
  echo "$skips"
  local unexpected
  unexpected=$(echo "$skips" | grep -vE ": [^:]*: ${allowed}\$" || true)
  if [ -n "$unexpected" ]; then
    echo "These skips are of tests this machine can run:"
    echo "$unexpected"
    status=1
  fi
}

configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suites build

if [ "${PELAGO_SANITIZER_RUNS:-1}" != 0 ]; then
  configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DPELAGO_CORE_ONLY=ON -DPELAGO_SANITIZE=address,undefined
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suites build-asan -L core

  configure_and_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELAGO_CORE_ONLY=ON -DPELAGO_SANITIZE=thread
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
    run_suites build-tsan -L core
fi

exit $status
