#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; exits non-zero when anything fails.
# The pipeline's suites (label "core") run once more under AddressSanitizer/UBSan and under
# ThreadSanitizer; PELAGO_SANITIZER_RUNS=0 skips those two runs.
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
  cmake -S . -B "$dir" -G Ninja -DPELAGO_BUILD_TESTS=ON -DPELAGO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs" || status=1

if [ "${PELAGO_SANITIZER_RUNS:-1}" != 0 ]; then
  configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DPELAGO_CORE_ONLY=ON -DPELAGO_SANITIZE=address,undefined
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L core || status=1

  configure_and_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELAGO_CORE_ONLY=ON -DPELAGO_SANITIZE=thread
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L core || status=1
fi

exit $status
