#!/bin/sh
# quillet-cli.exe and the agent host over the named pipe, under Wine:
#   agent_e2e.sh <emulator> <folder of quillet-cli.exe and quillet.exe> <agent_pipe_probe.exe> <work folder>
# The client starts its sibling quillet.exe --agent-start, then answers version, status, a live
# request with its receipt, a retry of it from the receipt cache, the 17th connection's
# refusal, an over-budget frame's, and a client that never reads its answer.
set -u
wine="$1" bin="$2" probe="$3" work="$4"
windows_path() { echo "Z:$1" | tr / '\\'; }
# A data root of this run alone (Wine sets LOCALAPPDATA itself, so the automation profile's run
# id makes it), so that a host left by an earlier run serves another pipe.
rm -rf "$work"
mkdir -p "$work"
QUILLET_TEST_RUN_ID="agent-e2e-$$-$(date +%s)"
QUILLET_STANDIN_SECONDS=60
export QUILLET_TEST_RUN_ID QUILLET_STANDIN_SECONDS
cli="$bin/quillet-cli.exe"
failures=0
check() {  # check <what> <condition...>
  what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
has() { printf '%s' "$1" | grep -q -- "$2"; }
member() { printf '%s' "$1" | grep -o "\"$2\":\"\{0,1\}[^\",}]*" | head -1 | sed 's/^"[^"]*":"\{0,1\}//'; }

out="$("$wine" "$cli" --version)"
check "--version prints the client's version" has "$out" "quillet-cli [0-9]"

out="$("$wine" "$cli" --json status)"
echo "status: $out"
check "status launches quillet.exe --agent-start and is answered" has "$out" '"state":"read"'
instance="$(member "$out" instanceId)"
host="$(member "$out" processId)"
check "the host has an instance" test -n "$instance"

out="$("$wine" "$cli" --json create --title T --text hello)"
echo "create: $out"
check "a live request is answered by the page" has "$out" '"state":"saved".*"pageId":"p1"'
request="$(member "$out" requestId)"
expires="$(member "$out" expiresAt)"

out="$("$wine" "$cli" --json create --title T --text hello --request-id "$request" --instance "$instance" --expires-at "$expires")"
echo "retry: $out"
check "its retry is answered from the receipt, not run again" has "$out" "\"requestId\":\"$request\".*\"state\":\"saved\".*\"pageId\":\"p1\""
out="$("$wine" "$cli" --json result --request-id "$request" --instance "$instance" --expires-at "$expires")"
check "its receipt answers a query" has "$out" '"state":"saved".*"pageId":"p1"'
out="$("$wine" "$cli" --json create --title U --text again)"
check "the next live request is the page's second" has "$out" '"pageId":"p2"'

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

out="$("$wine" "$probe" noread "$(windows_path "$cli")")"
echo "$out"
check "a client that never reads holds nobody else" has "$out" "client while one never reads exited 0"
check "its answer is cut off after the host's write time" has "$out" "answer cut off by the host after [0-9]* bytes: yes"
check "a client that reads gets the same answer whole" has "$out" "a reading client got an answer of 26[0-9][0-9][0-9][0-9] bytes"

[ -n "$host" ] && "$wine" taskkill /F /PID "$host" >/dev/null 2>&1
[ "$failures" -eq 0 ]
