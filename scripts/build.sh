#!/usr/bin/env bash
# Configures and builds one flavour: release (default), asan, tsan, fuzz, or
# check: clang with AddressSanitizer and UndefinedBehaviorSanitizer that
# builds the tests and the fuzz targets at once (what the test command runs,
# so the sanitizer suite and the fuzz smoke share one build). Targets named
# after the flavour are built instead of everything:
#   scripts/build.sh tsan varnel_runtime_test printer_test
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
shift || true
targets=("$@")
stamp=""
if git rev-parse HEAD >/dev/null 2>&1; then
  stamp="$(git log -1 --format=%ct)-$(git rev-parse HEAD)"
fi
common=(-G Ninja -DVARNEL_VERSION="$stamp")
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVARNEL_BENCH=ON) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_SANITIZE=ON -DVARNEL_BENCH=OFF) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG"
              -DVARNEL_TSAN=ON -DVARNEL_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_FUZZ=ON -DVARNEL_BENCH=OFF
              -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  check) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG"
               -DVARNEL_SANITIZE=ON -DVARNEL_FUZZ=ON -DVARNEL_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown flavour $flavour"; exit 2 ;;
esac
cmake -S . -B "build/$flavour" "${common[@]}" "${args[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "build/$flavour" --target "${targets[@]}"
elif [ "$flavour" = fuzz ]; then
  cmake --build "build/$flavour" --target fuzz_all
else
  cmake --build "build/$flavour"
fi
