#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given number of seconds each,
# as many at once as there are cores (or $FUZZ_JOBS); each target's last lines
# are printed together when it ends, and any failing target fails the run.
# A target with a "<target>.seeds" file beside it (one file path a line, as
# its build wrote them) starts from those files where they exist.
set -euo pipefail
dir=${1:-build/fuzz}
secs=${2:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
mapfile -t targets < <(find "$dir" -type f -executable -name '*_fuzz' | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $dir"
  exit 0
fi
run_one() {
  local target=$1 secs=$2 corpus out rc=0
  corpus=$(mktemp -d)
  if [ -f "$target.seeds" ]; then
    while IFS= read -r seed; do
      [ -f "$seed" ] && cp "$seed" "$corpus/"
    done <"$target.seeds"
  fi
  out=$("$target" -max_total_time="$secs" -print_final_stats=0 "$corpus" 2>&1) || rc=$?
  rm -rf "$corpus"
  printf '== %s for %ss\n%s\n' "$(basename "$target")" "$secs" "$(printf '%s\n' "$out" | tail -n 2)"
  if [ $rc -ne 0 ]; then
    printf '%s\n' "$out" | tail -n 60
    echo "FAILED: $(basename "$target") exit $rc"
  fi
  return $rc
}
export -f run_one
printf '%s\0' "${targets[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'run_one "$1" '"$secs" _
