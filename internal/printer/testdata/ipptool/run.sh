#!/usr/bin/env bash
# Runs the printer's own ipptool tests against a live printer, once with
# chunked requests (-C) and once with fixed-length requests (-L), each on a
# fresh printer; then runs CUPS's stock tests as a report.
set -uo pipefail
bin=${1:?usage: run.sh path/to/printer}
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v ipptool >/dev/null; then
  echo "ipptool not installed (package cups-ipp-utils): skipping"
  exit 77
fi
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT

start_printer() {
  TMPDIR=$work "$bin" -listen 127.0.0.1:0 -output "$work/out" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  for _ in $(seq 300); do
    url=$(sed -n 's/^服务地址：\(http:.*\)$/\1/p' "$work/stdout" | head -n1)
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { echo "printer did not start"; cat "$work/stderr"; exit 1; }
  uri=${url/http:/ipp:}
}

stop_printer() {
  kill -TERM $pid
  wait $pid
  local rc=$?
  [ $rc -eq 0 ] || { echo "printer exited with $rc"; cat "$work/stderr"; exit 1; }
  if ls "$work" | grep -q '^varnel-printer-'; then echo "spool folder left behind"; exit 1; fi
}

fail=0
for mode in -C -L; do
  start_printer
  echo "== own tests ($mode) against $uri"
  ( cd "$here" && ipptool -q $mode -t -d user=alice "$uri" printer-attributes.test jobs.test ) >"$work/report" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    fail=1
    grep -E "FAIL|EXPECTED|GOT|status" "$work/report" | head -n 60
  else
    echo "passed"
  fi
  stop_printer
done

# CUPS's stock tests. Their request checks (RFC 8011 sections 4.1 and 4.2:
# request-id, the first two operation attributes, the target) must pass;
# the rest is a report, where these fail on purpose because this printer
# leaves those attributes or operations out:
#   printer-location, printer-more-info: a virtual printer has no place or page;
#   ipp-2.0 asks for Print-URI, Send-URI, Hold-Job, Release-Job, Restart-Job,
#   Pause-Printer, Resume-Printer, Purge-Jobs, Set-Job-Attributes and the
#   subscription operations: this printer implements the eight operations it
#   lists in operations-supported, nothing more.
stock=/usr/share/cups/ipptool
if [ -d "$stock" ]; then
  start_printer
  for t in get-printer-attributes.test get-jobs.test ipp-2.0.test; do
    [ -f "$stock/$t" ] || continue
    echo "== stock $t (report)"
    ( cd "$stock" && ipptool -I -t "$uri" "$t" ) 2>&1 | grep -E "\[(PASS|FAIL|SKIP)\]|EXPECTED:|GOT:" >"$work/stock"
    sed 's/^/   /' "$work/stock" | head -n 80
    if [ "$t" = ipp-2.0.test ]; then
      checks=$(grep -cE "RFC 8011 section 4\.(1\.|2:).*\[PASS\]" "$work/stock")
      if grep -E "RFC 8011 section 4\.(1\.|2:)" "$work/stock" | grep -q "\[FAIL\]" || [ "$checks" -lt 8 ]; then
        echo "stock request checks failed"
        fail=1
      fi
    fi
  done
  stop_printer
fi
exit $fail
