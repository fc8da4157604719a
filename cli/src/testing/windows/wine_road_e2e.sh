#!/bin/sh
# The whole road under Wine (with_xvfb.sh): quillet.exe shows its pages in Linux's Chromium,
# which a Windows browser cannot be here. browser_relay.exe stands where the browser's program
# is: it takes the DevTools pipe as the browser does and relays it to the Linux browser's
# loopback debugging port, since descriptors do not cross from Wine to Linux; quillet.exe's code
# is the one every browser gets. A note typed into the island page (keys from the X server) is
# saved and read back with quillet-cli.exe, and quillet-cli.exe create makes a second page.
# The settings window then changes the island's appearance (web/e2e/wine-settings.mjs).
#   wine_road_e2e.sh <emulator> <bin folder> <browser_relay.exe> <work folder> <web folder>
# Exits 77 (skipped) without Linux's Chromium or xdotool.
set -u
wine="$1" bin="$2" relay="$3" work="$4" web="$5"
linux_browser=/usr/lib/chromium/chromium
if [ ! -x "$linux_browser" ] || ! command -v xdotool >/dev/null 2>&1 || ! command -v xprop >/dev/null 2>&1; then
  echo "skipped: needs $linux_browser, xdotool and xprop"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
unset QUILLET_WEBVIEW QUILLET_STANDIN_MODE
QUILLET_TEST_RUN_ID="wine-road-$$-$(date +%s)"
QUILLET_BROWSER=$("$wine" winepath -w "$relay" 2>/dev/null | tr -d '\r')
QUILLET_RELAY_BROWSER=$linux_browser
QUILLET_RELAY_PROFILE=$work/linux-profile
QUILLET_DEVTOOLS_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export QUILLET_TEST_RUN_ID QUILLET_BROWSER QUILLET_RELAY_BROWSER QUILLET_RELAY_PROFILE QUILLET_DEVTOOLS_PORT
cli="$bin/quillet-cli.exe"
. "$(dirname "$0")/../../../../tests/scripts/checks.sh"
# Up to 40 s: a start of quillet-cli.exe under Wine alone takes a good part of a second.
until_true() {
  deadline=$(($(date +%s) + 40))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

wine "$bin/quillet.exe" </dev/null >"$work/quillet.out" 2>"$work/quillet.err" &
program=$!
finish() {
  kill "$program" 2>/dev/null
  wait "$program" 2>/dev/null
  # The Linux browser is no child of the Windows program's job: ended here, found by its profile.
  for pid in $(pgrep -f -- "--user-data-dir=$work/linux-profile"); do kill "$pid" 2>/dev/null; done
}
trap finish EXIT

main_page() {
  python3 -c "import urllib.request, sys; print(urllib.request.urlopen(sys.argv[1], timeout=2).read().decode())" \
    "http://127.0.0.1:$QUILLET_DEVTOOLS_PORT/json/list" 2>/dev/null | grep -q 'index.html?window=main&'
}
check "the main page opens in Linux's Chromium through the relay" until_true main_page
status_ready() { "$wine" "$cli" --json status 2>/dev/null | grep -q '"state":"read".*"editorReady":true'; }
check "the island page answers quillet-cli.exe status with its editor ready" until_true status_ready
grep -v 'dbus\|^\[' "$work/quillet.err" | grep -v '^\s*$'

# The browser's window of the page (quillet.exe's own window of the label has the same title).
window=""
for candidate in $(xdotool search --name 'Quillet · POC-06'); do
  xprop -id "$candidate" WM_CLASS 2>/dev/null | grep -qi chromium && window=$candidate
done
check "the island page's window is on the X display" test -n "$window"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 200)) $((Y + 200)) click 1
sleep 0.3
xdotool type --delay 40 'hello from wine'
page=$("$wine" "$cli" --json list 2>/dev/null | grep -o '"pageId":"[^"]*"' | head -1 | cut -d'"' -f4)
check "the island's first page is listed" test -n "$page"
read_back() { [ "$("$wine" "$cli" read "$page" --format text 2>/dev/null | tr -d '\r')" = "hello from wine" ]; }
check "quillet-cli.exe read returns the note typed into it" until_true read_back
out=$("$wine" "$cli" --json create --title T --text 'from the client' 2>&1)
echo "create: $out"
check "quillet-cli.exe create is saved by the page" has "$out" '"state":"saved"'
two_pages() { [ "$("$wine" "$cli" --json list 2>/dev/null | grep -o '"pageId"' | wc -l)" -ge 2 ]; }
check "the store then holds two pages" until_true two_pages
sleep 1
# The island with the typed note and, below it, a dot for each page.
if command -v import >/dev/null 2>&1; then import -window root "$work/island.png" && echo "screenshot: $work/island.png"; fi
settings_change() { node "$web/e2e/wine-settings.mjs" "$QUILLET_DEVTOOLS_PORT"; }
if command -v node >/dev/null 2>&1 && [ -d "$web/node_modules/playwright-core" ]; then
  check "the settings window changes the island's appearance" settings_change
  if command -v import >/dev/null 2>&1; then import -window root "$work/settings.png" && echo "screenshot: $work/settings.png"; fi
else
  echo "the settings window is not checked: no node or playwright-core in $web"
fi
[ "$failures" -eq 0 ]
