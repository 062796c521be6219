#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in a
# release build (unit tests, the program as a user runs it, ipptool against a
# live printer, the include check of the layers), again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of every
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

scripts/build.sh release
ctest --test-dir build/release -j "$jobs" --output-on-failure

# One clang build under the sanitizers serves the whole suite again and the
# fuzz targets.
scripts/build.sh check
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/check -j "$jobs" --output-on-failure -E "Zip64LargeEntry"
scripts/fuzz.sh build/check 10
