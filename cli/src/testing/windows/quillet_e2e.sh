#!/bin/sh
# The real quillet.exe under Wine, on an X server of its own (with_xvfb.sh), without a browser:
#   quillet_e2e.sh <emulator> <bin folder> <fake_page.exe> <agent_pipe_probe.exe> <work folder>
# From a fresh data root it starts, creates its database and answers quillet-cli.exe over the
# named pipe: the host alone before a page, then with a test page (fake_page.exe) attached
# through the bridge create, its retry from the receipt, read, search and list from its store,
# two clients at once; a second quillet.exe hands over and ends; a data root written in other
# letters meets the same pipe; the 17th connection and an over-budget frame are refused. Then quillet-cli.exe launches quillet.exe --agent-start itself
# for a data root where none runs, and that copy outlives the client.
set -u
wine="$1" bin="$2" page="$3" probe="$4" work="$5"
rm -rf "$work"
mkdir -p "$work"
# Wine sets LOCALAPPDATA itself: the automation profile's run id gives the run its own data root.
QUILLET_TEST_RUN_ID="quillet-e2e-$$-$(date +%s)"
QUILLET_WEBVIEW=none
export QUILLET_TEST_RUN_ID QUILLET_WEBVIEW
cli="$bin/quillet-cli.exe"
. "$(dirname "$0")/../../../../tests/scripts/checks.sh"
member() { printf '%s' "$1" | grep -o "\"$2\":\"\{0,1\}[^\",}]*" | head -1 | sed 's/^"[^"]*":"\{0,1\}//'; }
# The Unix processes of Windows programs this run started: Wine passes the environment on.
launched_by_run() {
  for environ in /proc/[0-9]*/environ; do
    tr '\0' '\n' <"$environ" 2>/dev/null | grep -qx "QUILLET_TEST_RUN_ID=$1" || continue
    tr '\0' ' ' <"${environ%/environ}/cmdline" 2>/dev/null | grep -q 'quillet\.exe' || continue
    pid=${environ#/proc/}
    echo "${pid%/environ}"
  done
}

# Wine itself, not the emulator's wrapper: the wrapper passes the output on only at the end, and
# the signal that ends the run must reach the program's own process.
wine "$bin/quillet.exe" </dev/null >"$work/quillet.out" 2>"$work/quillet.err" &
program=$!
page_pid=""
started=""
finish() {
  [ -n "$page_pid" ] && kill "$page_pid" 2>/dev/null
  kill "$program" 2>/dev/null
  wait "$program" 2>/dev/null
  for pid in $started; do kill "$pid" 2>/dev/null; done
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
out="$("$wine" "$probe" hello)"
echo "$out"
check "a hello is answered by the host with its facts" has "$out" '"state":"read".*"profile":"automation.*"storageReady":true'
out="$("$wine" "$probe" case)"
check "the data root in other letters names the same pipe" has "$out" '"state":"read"'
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
host=$(member "$out" processId)
instance=$(member "$out" instanceId)

out="$("$wine" "$cli" --json create --title "Wine note" --text "written under wine")"
echo "create: $out"
check "create saves a page in the program's store" has "$out" '"state":"saved".*"pageId"'
page_id=$(member "$out" pageId)
request=$(member "$out" requestId)
expires=$(member "$out" expiresAt)
out="$("$wine" "$cli" --json create --title "Wine note" --text "written under wine" --request-id "$request" --instance "$instance" --expires-at "$expires")"
check "its retry is answered from the receipt, not saved again" has "$out" "\"state\":\"saved\".*\"pageId\":\"$page_id\""

out="$("$wine" "$cli" --json read "$page_id")"
echo "read: $out"
check "read answers the stored page" has "$out" '"state":"read".*"text":"written under wine"'
out="$("$wine" "$cli" --json search "under wine")"
echo "search: $out"
check "search finds it" has "$out" "\"state\":\"read\".*\"pageId\":\"$page_id\""
check "search finds nothing else" test "$(printf '%s' "$out" | grep -o '"pageId"' | wc -l)" -eq 1
out="$("$wine" "$cli" --json search nowhere)"
check "a search of other words finds nothing" has "$out" '"items":\[\]'
out="$("$wine" "$cli" --json list)"
echo "list: $out"
check "list is answered from the program's store" has "$out" "\"state\":\"read\".*\"pageId\":\"$page_id\""
check "the retry saved no second page" test "$(printf '%s' "$out" | grep -o '"pageId"' | wc -l)" -eq 1

"$wine" "$cli" --json list >"$work/first.out" 2>&1 &
first=$!
"$wine" "$cli" --json search wine >"$work/second.out" 2>&1 &
second=$!
wait $first
wait $second
check "two clients at once are both answered" sh -c "grep -q '\"pageId\":\"$page_id\"' '$work/first.out' && grep -q '\"pageId\":\"$page_id\"' '$work/second.out'"

# (The emulator's wrapper passes both streams on as one.)
"$wine" "$bin/quillet.exe" >"$work/second-quillet.out" 2>&1
status=$?
echo "second quillet.exe: status $status, $(cat "$work/second-quillet.out")"
check "a second quillet.exe for the data root hands over and ends" sh -c "[ $status -eq 0 ] && grep -q 'already runs' '$work/second-quillet.out'"
out="$("$wine" "$cli" --json status)"
check "the first copy goes on serving" has "$out" "\"processId\":$host"

windows_path() { echo "Z:$1" | tr / '\\'; }
out="$("$wine" "$probe" hold "$(windows_path "$cli")")"
echo "$out"
check "the 17th connection is closed unanswered" has "$out" "17th connection closed unanswered: yes"
check "quillet-cli.exe fails while 16 connections are served" has "$out" "client while 16 are held exited [1-9]"
# The host frees a permit once it sees its connection's end.
for _ in $(seq 50); do
  out="$("$wine" "$cli" --json status)"
  has "$out" '"state":"read"' && break
  sleep 0.2
done
check "the host serves again once they end" has "$out" '"state":"read"'
out="$("$wine" "$probe" oversize)"
echo "$out"
check "an over-budget frame is closed unanswered" has "$out" "over-budget frame closed unanswered: yes"
check "the host keeps serving after it" has "$out" "next hello answered: yes"

finish
trap - EXIT
page_pid=""

# No copy serves this data root: the client starts its sibling with --agent-start, detached, and
# waits for its pipe. Without a page the host itself answers.
QUILLET_TEST_RUN_ID="quillet-e2e-start-$$-$(date +%s)"
export QUILLET_TEST_RUN_ID
trap finish EXIT
program=""
out="$("$wine" "$cli" --json status)"
echo "status with none running: $out"
check "quillet-cli.exe starts quillet.exe --agent-start and is answered by it" has "$out" '"category":"notReady"'
started=$(launched_by_run "$QUILLET_TEST_RUN_ID")
check "the started copy runs as a process of its own" test -n "$started"
out="$("$wine" "$probe" hello)"
check "it keeps serving after the client ended" has "$out" '"state":"read"'
check "one copy was started" test "$(echo $started | wc -w)" -eq 1

[ "$failures" -eq 0 ]
