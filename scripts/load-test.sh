#!/usr/bin/env bash
# Load test: N jobs (default 200) of one OFD file from C concurrent ipptool
# clients (default 8) against a fresh printer; reports jobs per second and the
# printer's peak resident memory, and checks every file and console line.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${PRINTER:-build/release/bin/printer}
file=${1:-../shared/corpus/ofd/ofdrw/sign/doc1File.ofd}
jobs=${JOBS:-200}
clients=${CLIENTS:-8}
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
TMPDIR=$work "$bin" -listen 127.0.0.1:0 -output "$work/out" >"$work/stdout" 2>"$work/stderr" &
pid=$!
for _ in $(seq 100); do
  url=$(sed -n 's/^服务地址：\(http:.*\)$/\1/p' "$work/stdout" | head -n1)
  [ -n "$url" ] && break
  sleep 0.1
done
uri=${url/http:/ipp:}
test=internal/printer/testdata/ipptool/print-file.test
per=$((jobs / clients))
start=$(date +%s.%N)
for c in $(seq "$clients"); do
  (
    for j in $(seq "$per"); do
      ipptool -q -d user=load -d "jobname=load-$c-$j" -f "$file" -d format=application/ofd -d endstate=9 "$uri" "$test" \
        || echo "job load-$c-$j failed" >>"$work/failures"
    done
  ) &
done
wait $(jobs -p | grep -v "^$pid$") 2>/dev/null || true
end=$(date +%s.%N)
peak=$(awk '/VmHWM/ {print $2 " " $3}' /proc/$pid/status)
kill -TERM $pid
wait $pid || true
files=$(ls "$work/out" | wc -l)
lines=$(grep -c '^打印完成：' "$work/stdout" || true)
bad=0
for f in "$work"/out/*.ofd; do cmp -s "$file" "$f" || { echo "differs: $f"; bad=1; }; done
total=$((per * clients))
echo "jobs: $total from $clients clients; files: $files; console lines: $lines; failures: $(cat "$work/failures" 2>/dev/null | wc -l)"
python3 -c "import sys; s=float(sys.argv[2])-float(sys.argv[1]); print(f'wall time {s:.2f} s, {int(sys.argv[3])/s:.1f} jobs/s')" "$start" "$end" "$total"
echo "printer peak resident memory: $peak"
[ "$files" -eq "$total" ] && [ "$lines" -eq "$total" ] && [ $bad -eq 0 ]
