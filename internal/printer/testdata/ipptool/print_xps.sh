#!/usr/bin/env bash
# Prints XPS and OpenXPS files to a live printer as a user would (ipptool and,
# where a CUPS scheduler may be driven, lp through an "everywhere" queue) and
# checks that each becomes an OFD document with mutool's page count, that a
# package breaking the format's rules ends its job aborted with the reason on
# the console, and that the printer serves the next job after it.
set -uo pipefail
bin=${1:?usage: print_xps.sh path/to/printer}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
corpus=$root/../shared/corpus/xps
check=$root/varnel/xpsimport/testdata/check_ofd.py
for tool in ipptool python3 mutool; do
  command -v $tool >/dev/null || { echo "$tool not installed: skipping"; exit 77; }
done
[ -d "$corpus" ] || { echo "corpus not found at $corpus: skipping"; exit 77; }
xps=$corpus/SampleXPS/QualityLogicMinBar
oxps=$corpus/SampleOpenXPS/QualityLogicMinBar_oxps
[ -d "$xps" ] && [ -d "$oxps" ] || { echo "MinBar files not found under $corpus: skipping"; exit 77; }

work=$(mktemp -d)
queue=""
trap '[ -n "$queue" ] && lpadmin -x "$queue" 2>/dev/null; kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
. "$here/start-printer.sh"
fail=0
bad() { echo "FAIL: $*"; fail=1; }
job=0

# mutool's page count of an XPS package (its "info" and "pages" commands read
# PDF only, so its script runner opens the document).
echo 'print(new Document(scriptArgs[0]).countPages());' >"$work/count.js"
mupages() { mutool run "$work/count.js" "$1" 2>/dev/null; }

# The saved file is an OFD package an outside reader accepts, with P pages.
check_saved() {  # label file pages
  local got
  got=$(python3 "$check" "$2" 2>&1) || { bad "$1: $got"; return; }
  grep -qx "pages $3 .*" <<<"$(tail -n1 <<<"$got")" || bad "$1: OFD holds '$(tail -n1 <<<"$got")', mutool counts $3 pages"
}

pt() {  # jobname file format endstate
  job=$((job + 1))
  ipptool -q -d user=alice -d "jobname=$1" -f "$2" -d "format=$3" -d "endstate=$4" "$uri" "$here/print-long-file.test" </dev/null \
    || bad "ipptool $1 ($2)"
}

# MinBar files in both flavours, each declared by its own media type. mb02,
# mb04 and mb07 spend tens of seconds drawing tiled brushes into images, so
# by default a sample of the others runs; VARNEL_PRINT_ALL_XPS=1 prints all.
sample='mb0[1689]'
[ "${VARNEL_PRINT_ALL_XPS:-}" = 1 ] && sample='mb*'
for f in "$xps"/$sample.xps "$oxps"/$sample.oxps; do
  [ -f "$f" ] || continue
  base=$(basename "$f")
  case $base in
  *.oxps) format=application/oxps ;;
  *) format=application/vnd.ms-xpsdocument ;;
  esac
  pages=$(mupages "$f")
  [ -n "$pages" ] && [ "$pages" -gt 0 ] || { bad "$base: mutool could not count its pages"; continue; }
  name="XPS ${base%.*} ${base##*.}"
  pt "$name" "$f" "$format" 9
  saved="$out/$name.ofd"
  grep -qF "打印完成：$saved（作业$job，${pages}页）" "$work/stdout" || {
    bad "$base: no console line '打印完成：$saved（作业$job，${pages}页）'"
    tail -n 3 "$work/stderr"
    continue
  }
  check_saved "$base" "$saved" "$pages"
done

# Packages that break the format's rules: the job ends aborted (8) with the
# reason on the console, nothing is saved, and the next good job succeeds.
good=$xps/mb08.xps
while IFS='|' read -r rel reason; do
  f=$corpus/SampleXPS/ConformanceViolations/$rel
  [ -f "$f" ] || continue
  base=$(basename "$f" .xps)
  base=${rel%%/*}-$base
  before=$(grep -c '^打印失败：' "$work/stderr")
  pt "Broken $base" "$f" application/vnd.ms-xpsdocument 8
  after=$(grep -c '^打印失败：' "$work/stderr")
  [ "$after" -eq $((before + 1)) ] || bad "$base: no failure line on the console"
  grep '^打印失败：' "$work/stderr" | tail -n1 | grep -qF "打印失败：虚拟打印转换失败: " ||
    bad "$base: not a conversion failure: $(grep '^打印失败：' "$work/stderr" | tail -n1)"
  grep '^打印失败：' "$work/stderr" | tail -n1 | grep -qF "$reason" ||
    bad "$base: the failure line does not give the reason '$reason': $(grep '^打印失败：' "$work/stderr" | tail -n1)"
  [ ! -e "$out/Broken $base.ofd" ] || bad "$base: a failed job left a file"
  pt "After $base" "$good" application/vnd.ms-xpsdocument 9
  [ -e "$out/After $base.ofd" ] || bad "the job after $base was not saved"
done <<'EOF'
OpenPackagingConventions/M1.2a.xps|no content type for
MarkupCompatibility/M1.2a.xps|unknown MCE attribute BadMustUnderstand
EOF

# Through CUPS with lp, when this machine has a scheduler we may drive. CUPS
# knows no XPS type of its own, so the file goes as raw data and the printer
# recognises it by content.
if command -v lpadmin >/dev/null && command -v lp >/dev/null && [ "$(id -u)" = 0 ]; then
  pgrep -x cupsd >/dev/null || cupsd
  for _ in $(seq 50); do lpstat -r 2>/dev/null | grep -q "is running" && break; sleep 0.1; done
  q="varnel-xps-$$-$RANDOM"
  if lpadmin -p "$q" -E -v "$uri" -m everywhere 2>"$work/lpadmin.err"; then
    queue=$q
    for f in "$xps/mb06.xps" "$oxps/mb09.oxps"; do
      [ -f "$f" ] || continue
      base=$(basename "$f")
      pages=$(mupages "$f")
      title="Through lp ${base%.*} ${base##*.}"
      lp -d "$queue" -o raw -t "$title" "$f" >/dev/null || { bad "lp $base"; continue; }
      saved="$out/$title.ofd"
      for _ in $(seq 300); do grep -qF "打印完成：$saved" "$work/stdout" && break; sleep 0.1; done
      grep -qE "^打印完成：$saved（作业[0-9]+，${pages}页）$" "$work/stdout" ||
        bad "lp $base: no console line for $saved with $pages pages"
      [ -e "$saved" ] && check_saved "lp $base" "$saved" "$pages"
    done
    lpadmin -x "$queue"
    queue=""
  else
    echo "lpadmin could not add a queue: $(cat "$work/lpadmin.err")"
  fi
fi

kill -TERM $pid
wait $pid || bad "printer exit status $?"
[ $fail -eq 0 ] && echo "all XPS print checks passed"
exit $fail
