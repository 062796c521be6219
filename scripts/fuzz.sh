#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given number of seconds each.
set -euo pipefail
dir=${1:-build/fuzz}
secs=${2:-60}
found=0
while IFS= read -r target; do
  found=1
  corpus=$(mktemp -d)
  echo "== $(basename "$target") for ${secs}s"
  "$target" -max_total_time="$secs" -print_final_stats=0 "$corpus" 2>&1 | tail -n 2
  rm -rf "$corpus"
done < <(find "$dir" -type f -executable -name '*_fuzz' | sort)
[ $found -eq 1 ] || echo "no fuzz targets in $dir"
