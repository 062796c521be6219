#!/usr/bin/env bash
# Prints real files to a live printer with ipptool as a user would and checks
# what lands in the output folder and on the console.
set -uo pipefail
bin=${1:?usage: print.sh path/to/printer}
here=$(cd "$(dirname "$0")" && pwd)
corpus=$(cd "$here/../../../.." && pwd)/../shared/corpus/ofd
command -v ipptool >/dev/null || { echo "ipptool not installed: skipping"; exit 77; }
command -v python3 >/dev/null || { echo "python3 not installed: skipping"; exit 77; }
[ -d "$corpus" ] || { echo "corpus not found at $corpus: skipping"; exit 77; }
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
. "$here/start-printer.sh"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

pt() {  # jobname file format endstate
  ipptool -q -d user=alice -d "jobname=$1" -f "$2" -d "format=$3" -d "endstate=$4" "$uri" "$here/print-file.test" \
    || bad "ipptool $1 ($2)"
}

# Every corpus package, by Print-Job, comes back byte for byte under its job
# name with the page count an independent reader finds.
python3 "$here/../../../../varnel/convert/testdata/page_counts.py" "$corpus" >"$work/counts"
n=0
while IFS=$'\t' read -r rel pages; do
  n=$((n + 1))
  name="corpus $n: ${rel//\//_}"
  pt "$name" "$corpus/$rel" application/ofd 9
  stem=$(python3 -c 'import sys; n=sys.argv[1]; print(n[:-4] if n.lower().endswith(".ofd") else n)' "${name//:/_}")
  saved="$out/$stem.ofd"
  cmp -s "$corpus/$rel" "$saved" || bad "$rel: saved copy $saved differs or is missing"
  grep -qF "打印完成：$saved（作业$n，${pages}页）" "$work/stdout" || bad "$rel: no console line with $pages pages"
done <"$work/counts"
echo "printed $n corpus packages"

# The same job name again: "name (1).ofd", then "name (2).ofd".
one=$(head -n1 "$work/counts" | cut -f1)
pt "Repeat.OFD" "$corpus/$one" "" 9
pt "Repeat" "$corpus/$one" application/octet-stream 9
pt "Repeat" "$corpus/$one" application/vnd.ofd 9
for f in "Repeat.ofd" "Repeat (1).ofd" "Repeat (2).ofd"; do
  cmp -s "$corpus/$one" "$out/$f" || bad "$f missing or different"
done

# Create-Job and three Send-Document requests make one document.
python3 - "$corpus/$one" "$work" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
a, b = len(data) // 3, 2 * len(data) // 3
for i, part in enumerate((data[:a], data[a:b], data[b:])):
    open(f'{sys.argv[2]}/piece{i + 1}', 'wb').write(part)
PY
ipptool -q -d user=alice -d jobname=Pieces -d "piece1=$work/piece1" -d "piece2=$work/piece2" -d "piece3=$work/piece3" \
  "$uri" "$here/send-documents.test" || bad "Create-Job + Send-Document"
cmp -s "$corpus/$one" "$out/Pieces.ofd" || bad "joined document differs"

# A PDF job is recognised and fails with the missing importer named; nothing is saved.
printf '%%PDF-1.4\n%%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%%%EOF\n' >"$work/doc.pdf"
pt "A PDF" "$work/doc.pdf" application/pdf 8
grep -qF "打印失败：虚拟打印转换失败: PDF import: not available in this build" "$work/stderr" || bad "no failure line for the PDF job"
[ ! -e "$out/A PDF.ofd" ] || bad "a failed job left a file"

# Through CUPS with lp, when this machine has a scheduler we may drive.
if command -v lpadmin >/dev/null && command -v lp >/dev/null && [ "$(id -u)" = 0 ]; then
  pgrep -x cupsd >/dev/null || cupsd
  queue="varnel-test-$$"
  for _ in $(seq 50); do lpstat -r 2>/dev/null | grep -q "is running" && break; sleep 0.1; done
  if lpadmin -p "$queue" -E -v "${uri}" -m everywhere 2>"$work/lpadmin.err"; then
    lp -d "$queue" -t "Through lp" "$corpus/$one" >/dev/null || bad "lp"
    for _ in $(seq 100); do [ -e "$out/Through lp.ofd" ] && break; sleep 0.1; done
    sleep 0.2
    cmp -s "$corpus/$one" "$out/Through lp.ofd" || bad "lp job not saved identically"
    lpadmin -x "$queue"
  else
    echo "lpadmin could not add a queue: $(cat "$work/lpadmin.err")"
  fi
fi

# A stop while jobs are in flight: exit 0, no spool folder, and nothing but
# complete files in the output folder.
big=$(ls -S "$corpus"/*/*.ofd "$corpus"/*/*/*.ofd 2>/dev/null | head -n1)
for i in $(seq 16); do
  ipptool -q -d user=bob -d "jobname=Flight $i" -f "$big" -d format=application/ofd -d endstate=9 \
    "$uri" "$here/print-file.test" >/dev/null 2>&1 &
done
sleep 0.3
kill -TERM $pid
wait $pid || bad "printer exit status $? after SIGTERM with jobs in flight"
wait
ls "$work" | grep -q '^varnel-printer-' && bad "spool folder left behind"
for f in "$out"/Flight*.ofd; do
  [ -e "$f" ] || continue
  cmp -s "$big" "$f" || bad "partial file $f in the output folder"
done
[ $fail -eq 0 ] && echo "all print checks passed"
exit $fail
