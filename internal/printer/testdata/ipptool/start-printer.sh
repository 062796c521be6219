# Sourced by the printing tests: starts "$bin" on a free local port with its
# output folder in "$work/out" and waits for its address. Sets pid, url and
# uri; exits the test when the printer does not start.
out=$work/out
TMPDIR=$work "$bin" -listen 127.0.0.1:0 -output "$out" >"$work/stdout" 2>"$work/stderr" &
pid=$!
for _ in $(seq 100); do
  url=$(sed -n 's/^服务地址：\(http:.*\)$/\1/p' "$work/stdout" 2>/dev/null | head -n1)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "printer did not start"; cat "$work/stderr"; exit 1; }
uri=${url/http:/ipp:}
