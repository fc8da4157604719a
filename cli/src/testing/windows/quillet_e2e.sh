#!/bin/sh
# The real quillet.exe under Wine, on an X server of its own (with_xvfb.sh), without a browser:
#   quillet_e2e.sh <emulator> <bin folder> <fake_page.exe> <work folder>
# From a fresh data root it starts, creates its database and answers quillet-cli.exe over the
# named pipe: status, and list once a test page (fake_page.exe) has attached through the bridge.
set -u
wine="$1" bin="$2" page="$3" work="$4"
rm -rf "$work"
mkdir -p "$work"
# Wine sets LOCALAPPDATA itself: the automation profile's run id gives the run its own data root.
QUILLET_TEST_RUN_ID="quillet-e2e-$$-$(date +%s)"
QUILLET_WEBVIEW=none
export QUILLET_TEST_RUN_ID QUILLET_WEBVIEW
cli="$bin/quillet-cli.exe"
failures=0
check() {
  what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
has() { printf '%s' "$1" | grep -q -- "$2"; }

# Wine itself, not the emulator's wrapper: the wrapper passes the output on only at the end, and
# the signal that ends the run must reach the program's own process.
wine "$bin/quillet.exe" </dev/null >"$work/quillet.out" 2>"$work/quillet.err" &
program=$!
page_pid=""
finish() {
  [ -n "$page_pid" ] && kill "$page_pid" 2>/dev/null
  kill "$program" 2>/dev/null
  wait "$program" 2>/dev/null
}
trap finish EXIT
url=""
for _ in $(seq 300); do
  url=$(grep '^webview main ' "$work/quillet.out" 2>/dev/null | head -1 | cut -d' ' -f3)
  [ -n "$url" ] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
cat "$work/quillet.err"
check "quillet.exe prints its main page's address" test -n "$url"
# The C runtime's text mode would end the line with a carriage return, which a reader takes into
# the token: the bridge then refuses the page's header lines.
check "the address line ends with a bare line feed" test -z "$(grep "$(printf '\r')" "$work/quillet.out")"
root=$(sed -n 's/^quillet: data in \([^;]*\);.*/\1/p' "$work/quillet.err" | head -1)
check "it names its data root of this run" has "$root" "automation.$QUILLET_TEST_RUN_ID"
unix_root=$("$wine" winepath -u "$root" 2>/dev/null | tr -d '\r')
check "it creates its database there" test -s "$unix_root/quillet.db"

out="$("$wine" "$cli" --version)"
check "quillet-cli.exe --version" has "$out" "quillet-cli [0-9]"
out="$("$wine" "$cli" --json status)"
echo "status before the page: $out"
check "the host answers before a page attaches" has "$out" '"category":"notReady"'

wine "$page" "$url" </dev/null >"$work/page.out" 2>&1 &
page_pid=$!
for _ in $(seq 200); do
  grep -q ready "$work/page.out" && break
  sleep 0.1
done
cat "$work/page.out"
out="$("$wine" "$cli" --json status)"
echo "status: $out"
check "status is answered by the page" has "$out" '"state":"read".*"storageReady":true'
out="$("$wine" "$cli" --json list)"
echo "list: $out"
check "list is answered from the program's store" has "$out" '"state":"read"'
[ "$failures" -eq 0 ]
