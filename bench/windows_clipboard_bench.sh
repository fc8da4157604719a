#!/bin/sh
# The clipboard history of the real quillet.exe under Wine, on an Xvfb of its own: from a copy
# on the X side (xclip, which Wine bridges; from just before xclip starts, so its own start is
# inside) to the entry readable in clipboard-history/history.db (sqlite3 polled every 5 ms, which
# the figure includes), for a 1 KB text and a 4 MP picture (2048 x 2048 PNG, ~7 MB); beside them a
# picture of that size copied by a Windows program (CF_DIB, from the moment its clipboard closes,
# desktop_peer.exe's own clock).
#   bench/windows_clipboard_bench.sh [build folder, default build/windows-cross] [runs, default 15]
# QUILLET_BENCH_DISPLAY picks the X display (default 73); QUILLET_BENCH_KEEP=<folder> keeps each
# run's figures there (text, picture, dib: microseconds, one a line).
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
  [ -n "${QUILLET_BENCH_KEEP:-}" ] && cp "$work/text" "$work/picture" "$work/dib" "$QUILLET_BENCH_KEEP"/ 2>/dev/null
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
# The microseconds from $1 (microseconds of the wall clock) to a new entry, or nothing in 10 s.
stored_after() {
  for _ in $(seq 2000); do
    if [ "$(count)" -gt "$before" ]; then
      echo $(( $(now) / 1000 - $1 ))
      return
    fi
    sleep 0.005
  done
}
# Each copy after a second of quiet: the program's work after a picture's entry (its preview)
# would otherwise delay the next copy's entry.
# One copy by a Windows program, from the close of its clipboard.
peer_copy() {
  sleep 1
  before=$(count)
  closed=$(wine "$peer" "$@" </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^closed at //p')
  stored_after "$closed"
}
# One copy on the X side: standard input becomes the clipboard's, as type $1.
x_copy() {
  sleep 1
  before=$(count)
  start=$(( $(now) / 1000 ))
  xclip -selection clipboard -t "$1" -i
  stored_after "$start"
}
# A 2048 x 2048 RGB PNG as large as a photograph's (about 7 MB): a gradient with noise in the
# low two bits of every sample; its first pixel set by $1, so that each run's picture differs.
picture() {
  python3 -c '
import os, struct, sys, zlib
n, size = int(sys.argv[1]), 2048
row = bytes((x * 255 // size) if c == 0 else (255 - x * 255 // size) if c == 1 else 128
            for x in range(size) for c in range(3))
noise = os.urandom(size * size * 3).translate(bytes(b & 3 for b in range(256)))
samples = (int.from_bytes(row * size, "big") ^ int.from_bytes(noise, "big")).to_bytes(size * size * 3, "big")
samples = bytes([n % 256, n // 256 % 256, 7]) + samples[3:]
stride = size * 3
raw = b"".join(b"\0" + samples[y * stride:(y + 1) * stride] for y in range(size))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
                        + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
' "$1"
}
filler=$(head -c 1000 /dev/zero | tr '\0' 'q')
: >"$work/text"
: >"$work/picture"
: >"$work/dib"
for i in $(seq "$runs"); do picture "$i" >"$work/picture-$i.png"; done
for i in $(seq "$runs"); do
  printf '%s' "$i $filler" | x_copy UTF8_STRING >>"$work/text"
  x_copy image/png <"$work/picture-$i.png" >>"$work/picture"
  peer_copy picture 2048 2048 "$i" >>"$work/dib"
done
echo "clipboard change to stored entry under Wine, p50 over $runs runs:"
echo "  1 KB text, xclip:                       $(median <"$work/text") us ($(wc -l <"$work/text") stored)"
echo "  4 MP picture, xclip PNG:                $(median <"$work/picture") us ($(wc -l <"$work/picture") stored)"
echo "  4 MP picture, Windows program's CF_DIB: $(median <"$work/dib") us ($(wc -l <"$work/dib") stored)"
