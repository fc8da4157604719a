#!/bin/sh
# The real quillet.exe under Wine on an X server of its own (with_xvfb.sh), without a browser, its
# commands posted as its pages post them, the desktop driven from the X side:
#   desktop_wine_e2e.sh <emulator> <bin folder> <desktop_peer.exe> <work folder>
# Copies of X programs (xclip, which Wine bridges) and of a Windows program become entries of
# clipboard-history/history.db, read with sqlite3; a secret marked by any of the three markers
# does not; an entry chosen in the clipboard window goes back so that xclip reads it; a shortcut
# pressed with xdotool reaches the program; the island's X window has the place, size and shape
# of the layout the program answers, collapsed and expanded; a hot key another program holds is
# reported; the tray icon and the start-at-log-on value are the system's; bad input from the
# system leaves the program alive and its history whole; a web link reaches the desktop's opener
# and a revealed file's folder opens in the file manager; the liquid glass, whose desktop Wine
# cannot sample, shows its solid colour with the reason.
set -u
wine="$1" bin="$2" peer="$3" work="$4"
rm -rf "$work"
mkdir -p "$work"
. "$(dirname "$0")/../../../../tests/scripts/checks.sh"
lacks() { ! has "$@"; }

# The installed copy's own profile (start at log-on is allowed there alone), from a fresh root.
unix_local=$("$wine" winepath -u 'C:\users\root\AppData\Local' 2>/dev/null | tr -d '\r')
root="$unix_local/Quillet/production"
rm -rf "$root"
mkdir -p "$root"
# Ctrl+Alt+F-keys come from X as switch-terminal keys: the user's own bindings, the clipboard's
# taken by another program below.
printf '%s' '{"reveal":"Ctrl+Shift+F9","collect":"Ctrl+Shift+F10","clipboard":"Ctrl+Shift+F11"}' >"$root/system-bindings.json"
uninstall='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillet'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
"$wine" reg delete "$run_key" /v Quillet /f >/dev/null 2>&1
"$wine" reg add "$uninstall" /v DisplayName /d Quillet /f >/dev/null 2>&1
"$wine" reg add "$uninstall" /v InstallLocation /d "$("$wine" winepath -w "$bin" | tr -d '\r')" /f >/dev/null 2>&1
database="$root/clipboard-history/history.db"

# Another program holds Ctrl+Shift+F11 before the program starts.
wine "$peer" keys 600000 "Holder of keys" hotkey </dev/null >"$work/holder.out" 2>&1 &
holder=$!
for _ in $(seq 100); do grep -q ready "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
check "another program holds Ctrl+Shift+F11" grep -q ready "$work/holder.out"

QUILLET_WEBVIEW=none
export QUILLET_WEBVIEW
# The X side's opener of web addresses, which Wine's browser hands them to: it only records.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/opened.txt"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
PATH="$work/bin:$PATH"
export PATH
wine "$bin/quillet.exe" </dev/null >"$work/quillet.out" 2>"$work/quillet.err" &
program=$!
keys="" stall="" events=""
finish() {
  kill "$holder" $keys $stall $events 2>/dev/null
  kill "$program" 2>/dev/null
  wait "$program" 2>/dev/null
  "$wine" reg delete "$uninstall" /f >/dev/null 2>&1
}
trap finish EXIT
# Its lines end with CR LF: a token with the CR would be another token.
page_url() { grep "^webview $1 " "$work/quillet.out" 2>/dev/null | head -1 | tr -d '\r' | cut -d' ' -f3; }
url=""
for _ in $(seq 300); do
  url=$(page_url main)
  [ -n "$url" ] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
check "quillet.exe prints its main page's address" test -n "$url"
# The page's call: POST /ipc/<command> with the window's token, from the application origin.
post() {
  page="$1" command="$2" body="$3"
  origin=$(printf '%s' "$page" | sed 's|^\(http://127.0.0.1:[0-9]*\)/.*|\1|')
  token=$(printf '%s' "$page" | sed 's|.*#token=||')
  curl -s --max-time 30 -X POST -H "X-Quillet-Window-Token: $token" -H "Origin: $origin" \
    -H "Content-Type: application/json" --data "$body" "$origin/ipc/$command"
}
alive() { kill -0 "$program" 2>/dev/null; }
out=$(post "$url" motion_action '{"action":{"type":"ready"}}')
check "the island's page is ready ($out)" test "$out" = null
# Windows come and go while the tree is read: read it until a reading is whole.
x_tree() { for _ in 1 2 3 4 5; do xwininfo -root -tree >"$1" 2>/dev/null && break; sleep 0.2; done; }
tray_window='"Wine System Tray": ("explorer.exe"'
x_tree "$work/tree-before.txt"
check "no tray window before the system entry starts" sh -c "! grep -qF '$tray_window' '$work/tree-before.txt'"
out=$(post "$url" system_ready '{}')
check "the system entry starts ($out)" test "$out" = null
sed -n 's/.*desktop facilities: \([^;]*\);.*/facilities: \1/p' "$work/quillet.err" | head -1

newest() { sqlite3 -cmd '.timeout 2000' "$database" "SELECT $1 FROM entries ORDER BY sort_order DESC LIMIT 1" 2>/dev/null; }
count() { sqlite3 -cmd '.timeout 2000' "$database" "SELECT count(*) FROM entries" 2>/dev/null; }
# Waits up to 20 s for the newest entry's text to be $1.
newest_is() {
  for _ in $(seq 200); do
    [ "$(newest text)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
xcopy() { printf '%s' "$1" | xclip -selection clipboard -i ${2:+-t "$2"}; }
peer() { wine "$peer" "$@" </dev/null 2>&1 | tr -d '\r'; }

# What X programs copy.
xcopy "plain words 文字"
check "text copied on the X side is an entry" newest_is "plain words 文字"
check "of kind text" test "$(newest kind)" = text
# A red PNG of 6 by 4 pixels.
printf '\211\120\116\107\015\012\032\012\000\000\000\015\111\110\104\122\000\000\000\006\000\000\000\004\010\002\000\000\000\042\146\331\024\000\000\000\021\111\104\101\124\170\332\143\370\317\300\200\206\030\310\025\002\000\244\321\027\351\070\252\371\137\000\000\000\000\111\105\116\104\256\102\140\202' >"$work/picture.png"
xclip -selection clipboard -t image/png -i "$work/picture.png"
for _ in $(seq 200); do [ "$(newest kind)" = image ] && break; sleep 0.1; done
check "a picture copied on the X side is an image entry" test "$(newest kind)" = image
check "of its size" test "$(newest "width || 'x' || height")" = 6x4

# A Windows program's copy, and its secrets under each marker.
check "a Windows program copies" has "$(peer text "from a Windows program")" ready
check "and it is an entry" newest_is "from a Windows program"
for marker in ExcludeClipboardContentFromMonitorProcessing CanIncludeInClipboardHistory "Clipboard Viewer Ignore"; do
  before=$(count)
  check "a secret marked $marker is put on the clipboard" has "$(peer secret "$marker" "hunter2 $marker")" ready
  peer text "after $marker" >/dev/null
  check "the copy after it is an entry" newest_is "after $marker"
  check "the secret marked $marker is not" test "$(count)" = $((before + 1))
done
check "no entry holds a secret" test "$(sqlite3 "$database" "SELECT count(*) FROM entries WHERE text LIKE '%hunter2%'")" = 0

# Hot keys: the taken one reported, the others the program's; a press reaches it.
status=$(post "$url" system_status '{}')
echo "status: $status"
check "the hot keys not taken are active" has "$status" '"active":\["shift+control+F9","shift+control+F10"\]'
check "the taken one is reported" lacks "$status" '"errors":\[\]'
wine "$peer" keys 120000 "Quillet keys" </dev/null >"$work/keys.out" 2>&1 &
keys=$!
for _ in $(seq 100); do grep -q ready "$work/keys.out" 2>/dev/null && break; sleep 0.1; done
# Wine passes hot keys on only while one of its windows has the focus.
xdotool search --sync --name "Quillet keys" windowfocus --sync >/dev/null 2>&1
xdotool key --delay 50 ctrl+shift+F10
for _ in $(seq 100); do has "$(post "$url" system_status '{}')" '"collections":1' && break; sleep 0.2; done
check "Ctrl+Shift+F10 pressed on the X side reaches the program" has "$(post "$url" system_status '{}')" '"collections":1'
# The reveal shortcut: the program asks its page (here the test, on the page's event socket),
# which answers as the island page does, and the island expands.
python3 "$(dirname "$0")/page_events.py" "$url" system-request >"$work/events.out" 2>&1 &
events=$!
for _ in $(seq 100); do grep -q listening "$work/events.out" 2>/dev/null && break; sleep 0.1; done
expanded() { post "$url" island_layout '{}' | grep -o '"expanded":[a-z]*' | head -1; }
# The island's real window, read from the X side, against the layout the program answers; a
# screenshot of the screen beside it. The island is the main window, titled by the program,
# beside its shadow's.
island_window() {
  x_tree "$work/tree-$1.txt"
  grep -F '"Quillet · ' "$work/tree-$1.txt" | grep -F '("quillet.exe"' | head -1 | awk '{print $1}'
}
island_matches() {
  state="$1"
  # Once the motion has settled: its last frame is the layout the window keeps.
  for _ in $(seq 50); do
    post "$url" island_layout '{}' >"$work/layout-$state.json"
    grep -q '"active":true' "$work/layout-$state.json" || break
    sleep 0.1
  done
  id=$(island_window "$state")
  [ -n "$id" ] || return 1
  xwininfo -id "$id" -shape >"$work/xwininfo-$state.txt" 2>&1
  # The shadow's too, for reading the screenshot: without a compositor its translucent pixels
  # show opaque.
  shadow=$(grep -F '"QuilletShadow": ("quillet.exe"' "$work/tree-$state.txt" | head -1 | awk '{print $1}')
  [ -z "$shadow" ] || xwininfo -id "$shadow" -shape >"$work/xwininfo-shadow-$state.txt" 2>&1
  import -window root "$work/island-$state.png" 2>/dev/null
  python3 "$(dirname "$0")/island_x.py" "$work/layout-$state.json" "$work/xwininfo-$state.txt"
}
check "the island is collapsed before the reveal shortcut" test "$(expanded)" = '"expanded":false'
# A grey screen, on which the island's black shows in the screenshots.
xsetroot -solid '#808080' 2>/dev/null
check "the island's X window is the collapsed layout" island_matches collapsed
xdotool search --sync --name "Quillet keys" windowfocus --sync >/dev/null 2>&1
xdotool key --delay 50 ctrl+shift+F9
for _ in $(seq 100); do grep -q '"event":"system-request"' "$work/events.out" && break; sleep 0.1; done
check "Ctrl+Shift+F9 pressed on the X side reaches the page as a toggle request" \
  grep -q '"event":"system-request".*"payload":"toggle"' "$work/events.out"
out=$(post "$url" system_action '{"action":"toggle"}')
for _ in $(seq 50); do [ "$(expanded)" = '"expanded":true' ] && break; sleep 0.1; done
check "and the page's answer expands the island ($out)" test "$(expanded)" = '"expanded":true'
check "the island's X window is the expanded layout" island_matches expanded
kill "$events" 2>/dev/null

# Once the other program lets Ctrl+Shift+F11 go, the settings take it.
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
status=$(post "$url" system_configure '{"reveal":"Ctrl+Shift+F9","collect":"Ctrl+Shift+F10","clipboard":"Ctrl+Shift+F11"}')
check "the clipboard shortcut is the program's once free" has "$status" '"active":\["shift+control+F9","shift+control+F10","shift+control+F11"\],"errors":\[\]'

# The clipboard window's choice goes back on the clipboard and is pasted into the window in front.
xcopy "the older words"
newest_is "the older words"
xcopy "the newer words"
newest_is "the newer words"
older=$(sqlite3 "$database" "SELECT id FROM entries WHERE text = 'the older words'")
xdotool search --sync --name "Quillet keys" windowfocus --sync >/dev/null 2>&1
xdotool key --delay 50 ctrl+shift+F11
clipboard=""
for _ in $(seq 100); do clipboard=$(page_url clipboard); [ -n "$clipboard" ] && break; sleep 0.1; done
session=""
for _ in $(seq 100); do
  session=$(post "$clipboard" clipboard_ready '{}' | sed -n 's/.*"session":\([0-9]*\).*/\1/p')
  [ -n "$session" ] && break
  sleep 0.1
done
check "the clipboard shortcut opens the clipboard window's session" test -n "$session"
out=$(post "$clipboard" clipboard_use "{\"session\":$session,\"ids\":[$older],\"mode\":\"paste\"}")
check "the chosen entry is used ($out)" test "$out" = '{"warning":null}'
check "and xclip reads it back" test "$(xclip -selection clipboard -o 2>/dev/null)" = "the older words"
# Its own write, marked, is known when its change notice comes: no entry more, and the used
# entry is the newest again.
entries=$(count)
sleep 2
check "the program's own write makes no entry" test "$(count)" = "$entries"
check "and the used entry is the newest" test "$(newest id)" = "$older"
kill "$keys" 2>/dev/null
wait "$keys" 2>/dev/null

# Bad input from the system, one case a row: what the other program does, then a copy that must
# still become the newest entry, the program alive and its history whole.
integrity() { sqlite3 "$database" "PRAGMA integrity_check"; }
for case in "hold:the clipboard held open for three seconds" "liar:a picture whose size lies" \
            "big:a 200 MB text" "stall:a mouse hook that does not return"; do
  kind=${case%%:*} label=${case#*:}
  before=$(count)
  case $kind in
    hold) peer hold "held words" 3000 >/dev/null ;;
    liar) peer liar >/dev/null ;;
    big) peer big 200 >/dev/null ;;
    stall)
      wine "$peer" stall 5000 </dev/null >"$work/stall.out" 2>&1 &
      stall=$!
      for _ in $(seq 100); do grep -q ready "$work/stall.out" 2>/dev/null && break; sleep 0.1; done
      xdotool mousemove 300 300 click 1 >/dev/null 2>&1 &
      ;;
  esac
  # Copied by a Windows program: Wine's bridge of an X copy made while the clipboard is open
  # elsewhere is lost (Wine's, not the program's), and the program may still be reading.
  peer text "after $kind" >/dev/null
  check "$label: a copy after it is an entry" newest_is "after $kind"
  check "$label: the program is alive and answers" has "$(post "$url" system_status '{}')" '"bindings"'
  check "$label: the history is whole" test "$(integrity)" = ok
  echo "$label: $(( $(count) - before )) entries more; newest before the last: $(sqlite3 "$database" "SELECT kind || ' ' || length(text) || ' ' || ifnull(width, '-') FROM entries ORDER BY sort_order DESC LIMIT 1 OFFSET 1")"
done
xcopy "after the bad input"
check "an X program's copy after the bad input is an entry" newest_is "after the bad input"
check "no entry claims the liar's size" test "$(sqlite3 "$database" "SELECT count(*) FROM entries WHERE width = 20000")" = 0
kill "$stall" 2>/dev/null

# The tray icon: the shell's window that Wine makes for it on the X side.
# Without a tray on the X side, Wine shows the icons in a window of its own, made for the first.
x_tree "$work/tree.txt"
check "the tray icon is the shell's" grep -qF "$tray_window" "$work/tree.txt"
# Its menu, opened with the other button on the icon (the first of that window) and chosen from
# with the keys: the second item collects.
tray_at=$(grep -F "$tray_window" "$work/tree.txt" | head -1 | sed -n 's/.* [0-9]*x[0-9]*+\([0-9]*\)+\([0-9]*\) .*/\1 \2/p')
collections=$(post "$url" system_status '{}' | grep -o '"collections":[0-9]*' | cut -d: -f2)
set -- $tray_at
xdotool mousemove --sync $(($1 + 10)) $(($2 + 10)) click 3
sleep 0.5
xdotool key --delay 100 Down Down Return
for _ in $(seq 50); do has "$(post "$url" system_status '{}')" "\"collections\":$((collections + 1))" && break; sleep 0.1; done
check "the tray icon's menu collects" has "$(post "$url" system_status '{}')" "\"collections\":$((collections + 1))"

# Start at log-on, as the settings page asks.
out=$(post "$url" system_autostart '{"enabled":true}')
echo "autostart on: $out"
value=$("$wine" reg query "$run_key" /v Quillet 2>/dev/null | tr -d '\r')
printf '%s\n' "$value"
check "start at log-on writes the Run value" has "$value" 'quillet.exe" --autostart'
out=$(post "$url" system_autostart '{"enabled":false}')
echo "autostart off: $out"
check "and removes it" sh -c "! '$wine' reg query '$run_key' /v Quillet >/dev/null 2>&1"

# Shell open of a web address reaches the desktop's opener as it stands; no other scheme does.
out=$(post "$url" open_web_link '{"url":"https://example.com/notes?a=1&b=2"}')
for _ in $(seq 100); do [ -s "$work/opened.txt" ] && break; sleep 0.1; done
check "a web link is opened by the desktop ($out)" test "$(cat "$work/opened.txt" 2>/dev/null)" = "https://example.com/notes?a=1&b=2"
out=$(post "$url" open_web_link '{"url":"file:///etc/passwd"}')
check "a file: address is refused ($out)" test "$out" = "仅支持有效的 http / https 网页链接"
sleep 1
check "and nothing more is opened" test "$(wc -l <"$work/opened.txt")" -eq 1

# Reveal: a file another program copied becomes a file reference of the notes, and its folder
# opens in Wine's file manager with the file selected.
mkdir -p "$work/reveal-folder"
echo words >"$work/reveal-folder/report.txt"
printf 'file://%s/reveal-folder/report.txt\r\n' "$work" | xclip -selection clipboard -t text/uri-list -i
sleep 1
out=$(post "$url" files_paste '{}')
ref=$(printf '%s' "$out" | grep -o '"refId":"[0-9a-f]\{64\}"' | head -1 | cut -d'"' -f4)
check "a file copied on the X side is pasted as a file reference" test -n "$ref"
out=$(post "$url" files_action "{\"ids\":[\"$ref\"],\"action\":\"reveal\"}")
for _ in $(seq 50); do
  x_tree "$work/tree-reveal.txt"
  grep -q '"reveal-folder": ("explorer.exe"' "$work/tree-reveal.txt" && break
  sleep 0.2
done
check "reveal opens the file's folder in the file manager ($out)" grep -q '"reveal-folder": ("explorer.exe"' "$work/tree-reveal.txt"
# Wine's server, which the run waits for at its end, lasts as long as that window.
peer close reveal-folder >/dev/null

# The liquid glass. Wine has no Windows.UI.Composition, not even CoreMessaging.dll for the UI
# thread's dispatcher queue (nor the Magnification API): after the material session's two
# retries the island keeps the solid colour with the refused call in its material status.
# Chosen in the settings window, as a person does.
out=$(post "$url" settings_open '{"section":"appearance"}')
settings=""
for _ in $(seq 100); do settings=$(page_url settings); [ -n "$settings" ] && break; sleep 0.1; done
check "the settings window opens ($out)" test -n "$settings"
appearance=$(post "$settings" appearance_get '{}')
liquid=$(printf '%s' "$appearance" | sed 's/"material":"[a-z]*"/"material":"liquid"/')
out=$(post "$settings" appearance_set "{\"appearance\":$liquid}")
check "the liquid material is chosen ($out)" has "$out" '"material":"liquid"'
refused='液态玻璃后景暂时不可用，已使用纯色背景（CreateDispatcherQueueController: '
for _ in $(seq 100); do has "$(post "$url" appearance_material_status '{}')" "$refused" && break; sleep 0.1; done
status=$(post "$url" appearance_material_status '{}')
echo "material status: $status"
check "the island reports the solid colour with the call the system refused" \
  has "$status" "\"effectiveMaterial\":\"black\",\"requestedMaterial\":\"liquid\",\"fallback\":\"$refused"
# The island is one solid colour across its middle, not the grey desktop behind it (the first
# screenshots may still show the last frame).
id=$(island_window liquid)
middle=$(xwininfo -id "$id" 2>/dev/null | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
  /Width:/ {w = $2} /Height:/ {h = $2} END {print "80x40+" x + int(w / 2) - 40 "+" y + int(h / 3) - 20}')
solid() { [ "${1%% *}" = 1 ] && [ "${1#* }" != "srgb(128,128,128)" ]; }
for _ in $(seq 25); do
  import -window root "$work/island-liquid-refused.png" 2>/dev/null
  fill=$(convert "$work/island-liquid-refused.png" -crop "$middle" +repage -format '%k %[pixel:p{0,0}]' info: 2>/dev/null)
  solid "$fill" && break
  sleep 0.2
done
echo "island fill (colours, first): $fill"
check "the island's middle is one solid colour, not the desktop ($fill over $middle)" solid "$fill"

check "the program is alive" alive
[ "$failures" -eq 0 ]
