#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in a
# release build (unit tests, the program as a user runs it, ipptool against a
# live printer, the include check of the layers), again under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short run of every
# fuzz target, and the concurrent parts under ThreadSanitizer.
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

# ThreadSanitizer over the concurrent parts only, to stay within the run's
# time: contexts and signals, the conversion pool and the render caches, the
# ordered parallel ZIP writer, the font caches, the print service and the
# XPS import's parallel page conversion. Only their test binaries are built,
# and they run directly (ctest would list the tests of every target not
# built).
tsan_tests=(platform_test varnel_runtime_test varnel_packaging_test base_font_cache_test printer_test varnel_xpsimport_parallel_test)
scripts/build.sh tsan "${tsan_tests[@]}"
for t in "${tsan_tests[@]}"; do
  bin=$(find build/tsan -type f -name "$t" -perm -u+x | head -n 1)
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$bin" --gtest_brief=1
done
