#!/bin/sh
# The clipboard history of the real quillet.exe under Wine, on an Xvfb of its own: from another
# Windows program's copy (the moment its clipboard closes, desktop_peer.exe's own clock) to the
# entry readable in clipboard-history/history.db (sqlite3 polled every 5 ms, which the figure
# includes), for a 1 KB text and a 4 MP picture (2048 x 2048, CF_DIB).
#   bench/windows_clipboard_bench.sh [build folder, default build/windows-cross] [runs, default 15]
# QUILLET_BENCH_DISPLAY picks the X display (default 73).
set -eu
build="$(cd "${1:-build/windows-cross}" && pwd)"
runs="${2:-15}"
# A prefix of its own: the tests wait for the Wine server of theirs to end.
export WINEPREFIX="$build/bench-wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export QUILLET_TEST_RUN_ID="clipboard-bench-$$" QUILLET_WEBVIEW=none
peer="$build/desktop/src/main/desktop_peer.exe"
display="${QUILLET_BENCH_DISPLAY:-73}"
work="$(mktemp -d)"
Xvfb ":$display" -nolisten tcp -noreset -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display"
wine wineboot --init >/dev/null 2>&1
wine "$build/bin/quillet.exe" </dev/null >"$work/out" 2>"$work/err" &
program=$!
finish() {
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  wineserver -w
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
url=""
for _ in $(seq 300); do
  url=$(grep '^webview main ' "$work/out" 2>/dev/null | head -1 | tr -d '\r' | cut -d' ' -f3)
  [ -n "$url" ] && break
  sleep 0.1
done
origin=$(printf '%s' "$url" | sed 's|^\(http://127.0.0.1:[0-9]*\)/.*|\1|')
token=$(printf '%s' "$url" | sed 's|.*#token=||')
curl -s -X POST -H "X-Quillet-Window-Token: $token" -H "Origin: $origin" -H "Content-Type: application/json" \
  --data '{"action":{"type":"ready"}}' "$origin/ipc/motion_action" >/dev/null
root="$(wine winepath -u 'C:\users\root\AppData\Local' | tr -d '\r')/Quillet/automation/$QUILLET_TEST_RUN_ID"
database="$root/clipboard-history/history.db"
now() { date +%s%N; }
count() { sqlite3 -cmd '.timeout 2000' "$database" "SELECT count(*) FROM entries" 2>/dev/null || echo 0; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# One copy: the microseconds from the close of the clipboard to the entry, or nothing.
measure() {
  before=$(count)
  closed=$(wine "$peer" "$@" </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^closed at //p')
  for _ in $(seq 2000); do
    if [ "$(count)" -gt "$before" ]; then
      echo $(( $(now) / 1000 - closed ))
      return
    fi
    sleep 0.005
  done
}
filler=$(head -c 1000 /dev/zero | tr '\0' 'q')
: >"$work/text"
: >"$work/picture"
for i in $(seq "$runs"); do
  measure text "$i $filler" >>"$work/text"
  measure picture 2048 2048 "$i" >>"$work/picture"
done
echo "clipboard change to stored entry under Wine, p50 over $runs runs:"
echo "  1 KB text:            $(median <"$work/text") us ($(wc -l <"$work/text") stored)"
echo "  4 MP picture (CF_DIB): $(median <"$work/picture") us ($(wc -l <"$work/picture") stored)"
