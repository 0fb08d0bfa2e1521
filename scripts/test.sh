#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite twice: in a plain build
# and in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

scripts/build.sh build -DQUILLFEN_BUILD_BENCH=ON
(cd build && ctest --output-on-failure -j"$(nproc)")

scripts/build.sh build-asan -DQUILLFEN_SANITIZE=ON -DQUILLFEN_BUILD_BENCH=OFF
(cd build-asan && ctest --output-on-failure -j"$(nproc)")
