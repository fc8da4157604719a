#!/bin/sh
# The real quillet.exe under Wine (with_xvfb.sh) and its browser: none to be found, the stand-in
# browser (browser_standin.exe) driven over the DevTools pipe, and a stand-in that ends at start.
#   browser_e2e.sh <emulator> <bin folder> <browser_standin.exe> <work folder> <fake_page.exe>
# Each run keeps serving quillet-cli.exe; a browser that cannot show the pages is named in the
# start-up line and in logs/browser-error.txt. With the stand-in, the settings window opened by
# the main page (fake_page.exe calling as it) is held in a window of the program's own, and the
# main page is frozen while a full-screen program hides the island (after the page said it has
# saved), stays frozen through the system's power broadcasts, and is woken when the island
# comes back.
set -u
wine="$1" bin="$2" standin="$3" work="$4" fake_page="$5"
rm -rf "$work"
mkdir -p "$work"
unset QUILLET_WEBVIEW QUILLET_BROWSER QUILLET_STANDIN_MODE
cli="$bin/quillet-cli.exe"
. "$(dirname "$0")/../../../../tests/scripts/checks.sh"

program=""
finish() {
  if [ -n "$program" ]; then
    kill "$program" 2>/dev/null
    wait "$program" 2>/dev/null
  fi
  program=""
}
trap finish EXIT

# Starts quillet.exe in a data root of its own and waits for its start-up line.
start() {
  name="$1"
  QUILLET_TEST_RUN_ID="browser-e2e-$name-$$-$(date +%s)"
  export QUILLET_TEST_RUN_ID
  wine "$bin/quillet.exe" </dev/null >"$work/$name.out" 2>"$work/$name.err" &
  program=$!
  for _ in $(seq 300); do
    grep -q '^quillet: data in ' "$work/$name.err" 2>/dev/null && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/$name.err"
  notice=$(grep '^quillet: data in ' "$work/$name.err" | head -1)
  root=$(printf '%s' "$notice" | sed -n 's/^quillet: data in \([^;]*\);.*/\1/p')
  unix_root=$("$wine" winepath -u "$root" 2>/dev/null | tr -d '\r')
}

serves_cli() {
  out="$("$wine" "$cli" --json status)"
  echo "status: $out"
  has "$out" '"category":"notReady"'
}

start none
check "without a browser the start-up line says none was found" \
  has "$notice" "no browser: no Chromium-based browser found.*quillet-cli is served"
check "and the log says so" has "$(cat "$unix_root/logs/browser-error.txt" 2>/dev/null)" "no Chromium-based browser found"
check "quillet-cli.exe is served without a browser" serves_cli
finish

QUILLET_BROWSER=$("$wine" winepath -w "$standin" 2>/dev/null | tr -d '\r')
export QUILLET_BROWSER
start standin
profile="$unix_root/webview"
for _ in $(seq 100); do
  grep -q '^Page.navigate ' "$profile/standin-received.txt" 2>/dev/null && break
  sleep 0.1
done
echo "the browser received:"
sed 's/#token=.*/#token=…/' "$profile/standin-received.txt" 2>/dev/null
received=$(cat "$profile/standin-received.txt" 2>/dev/null)
report=$(cat "$profile/standin-report.json" 2>/dev/null)
check "with the browser the windows are shown on the display" has "$notice" "windows shown on the display"
check "the browser got the pipe as descriptors 3 and 4" has "$report" '"fd3":"pipe","fd4":"pipe","fd5":"none"'
check "its command line carries the pipe and the profile" has "$report" "--remote-debugging-pipe.*--user-data-dir="
check "and no page address" lacks "$report" "token="
check "the main window came from a second start handed over to it" has "$received" "^handover --app=data:text/html,<title>quillet-page-"
check "the main page was opened over the pipe" has "$received" "^Page.navigate http://127.0.0.1:[0-9]*/index.html?window=main&.*#token=[0-9a-f]\{64\}$"
check "quillet-cli.exe is served beside the browser" serves_cli
check "no browser error is left in the log" test ! -e "$unix_root/logs/browser-error.txt"

main_page=$(sed -n 's/^Page.navigate \(http:.*window=main&.*\)$/\1/p' "$profile/standin-received.txt" | head -1)
"$wine" "$fake_page" "$main_page" settings_open '{"section":"appearance","pageId":null}'
settings_held() {
  windows=$("$wine" "$standin" --report-windows 2>/dev/null | tr -d '\r')
  printf '%s\n' "$windows" | grep -q '^host Quillet · 设置 frame=0 visible=1 \([0-9x+-]*\) page=quillet-page-[0-9a-f]* root=same \1 layered='
}
settings_opened() { grep -q '^Page.navigate http://127.0.0.1:[0-9]*/index.html?window=settings&' "$profile/standin-received.txt"; }
# Another program's windows are asked again for up to ten seconds.
eventually() {
  for _ in $(seq 50); do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}
check "the settings window is opened over the pipe" eventually settings_opened
check "its page window is a child filling a frameless, shown window of ours" eventually settings_held
echo "windows of ours: $windows"
if command -v import >/dev/null 2>&1; then import -window root "$work/settings.png" && echo "screenshot: $work/settings.png"; fi
# Xvfb's screen is 1024x768 (with_xvfb.sh), with no task bar.
check "900 by 650 as the settings window is, centred" has "$windows" "^host Quillet · 设置 frame=0 visible=1 900x650+62+59 "

# The settings page's own title bar: a double click maximizes it, and our window fills the work
# area; a second one puts it back; minimized, it is hidden (our window has no task-bar button),
# and opening the settings again shows it where it was.
settings_page=$(sed -n 's/^Page.navigate \(http:.*window=settings&.*\)$/\1/p' "$profile/standin-received.txt" | head -1)
as_settings() { echo "settings page: $1 -> $("$wine" "$fake_page" "$settings_page" "$@" 2>&1 | tr -d '\r')"; }
settings_host_is() {
  windows=$("$wine" "$standin" --report-windows 2>/dev/null | tr -d '\r')
  printf '%s\n' "$windows" | grep -q "^host Quillet · 设置 frame=0 $1 "
}
as_settings 'plugin:window|internal_toggle_maximize' '{}'
check "maximized, the settings window fills the screen's work area" eventually settings_host_is 'visible=1 1024x768+0+0'
as_settings 'plugin:window|internal_toggle_maximize' '{}'
check "and comes back to its place" eventually settings_host_is 'visible=1 900x650+62+59'
as_settings 'plugin:window|minimize' '{}'
check "minimized, it is hidden" eventually settings_host_is 'visible=0'
"$wine" "$fake_page" "$main_page" settings_open '{"section":"appearance","pageId":null}'
check "and opened again, shown where it was" eventually settings_host_is 'visible=1 900x650+62+59'

as_main() { "$wine" "$fake_page" "$main_page" "$@" 2>&1 | tr -d '\r'; }
status_is() {
  lifecycle=$(as_main lifecycle_status '{}')
  has "$lifecycle" "$1"
}
received_after_frozen() { sed -n '/^Page.setWebLifecycleState frozen$/,$p' "$profile/standin-received.txt"; }
as_main motion_action '{"action":{"type":"ready"}}'
check "the island's lifecycle runs" eventually status_is '"phase":"normal"'
island_is() { "$wine" "$standin" --report-windows 2>/dev/null | tr -d '\r' | grep -q "^host Quillet · POC-[0-9]* frame=0 visible=$1 [0-9x+-]* page=quillet-page-[0-9a-f]* root=same "; }
check "the main page is held in the island's window, shown" eventually island_is 1
"$wine" "$standin" --cover-screen </dev/null >/dev/null 2>&1 &
cover=$!
check "a full-screen program hides the island and asks the page to save" \
  eventually status_is '"phase":"hidden".*"retention":"waiting-save"'
token=$(printf '%s' "$lifecycle" | sed -n 's/.*"hideToken":\([0-9]*\).*/\1/p')
as_main lifecycle_saved "{\"token\":$token}"
frozen() { grep -q '^Page.setWebLifecycleState frozen$' "$profile/standin-received.txt" && status_is '"retention":"suspended"'; }
check "once saved, the page is frozen over the pipe and held in the debugger" eventually frozen
check "and paused there" has "$(received_after_frozen)" "^Debugger.pause$"
# The system going to sleep and waking (PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC) wakes no page.
check "the island's window is hidden with its page" eventually island_is 0
check "the system's power broadcasts are sent" "$wine" "$standin" --power 4
"$wine" "$standin" --power 18
# Asked after them on the same thread: the broadcasts have been handled.
check "power broadcasts leave the island hidden" status_is '"phase":"hidden"'
check "and the page frozen" lacks "$(received_after_frozen)" "^Page.setWebLifecycleState active$"
check "the full-screen program closes" "$wine" "$standin" --uncover
wait "$cover" 2>/dev/null
woken() { received_after_frozen | grep -q '^Page.setWebLifecycleState active$'; }
check "the full-screen program gone, the island comes back" eventually status_is '"phase":"normal"'
check "and the page is woken: out of the debugger, active again" eventually woken
check "shown again in the island's window" eventually island_is 1
check "resumed before it was made active" has "$(received_after_frozen | tr '\n' ' ')" "Debugger.resume .*Page.setWebLifecycleState active"
finish
# A start without the pipe on a free profile ends with 2; one whose profile is held hands over.
ended_with_program() {
  for _ in $(seq 50); do
    "$wine" "$standin" "--user-data-dir=$("$wine" winepath -w "$profile" | tr -d '\r')" </dev/null >/dev/null 2>&1
    [ $? -eq 2 ] && return 0
    sleep 0.1
  done
  return 1
}
check "the browser ended with the program" ended_with_program

QUILLET_STANDIN_MODE=exit
export QUILLET_STANDIN_MODE
start ends
check "a browser that ends at start is named with its status" has "$notice" "no browser: .*browser_standin.exe ended at start with status 3"
check "quillet-cli.exe is served after it" serves_cli
finish
[ "$failures" -eq 0 ]
