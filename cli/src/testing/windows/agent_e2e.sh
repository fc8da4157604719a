#!/bin/sh
# quillet-cli.exe and the agent host over the named pipe, under Wine:
#   agent_e2e.sh <emulator> <folder of quillet-cli.exe and quillet.exe> <agent_pipe_probe.exe> <work folder>
# The stand-in's page answers a read with more than the pipe holds, which the real program's test
# page does not: here a client that never reads its answer must not hold the host. (The real
# quillet.exe answers everything else under Wine in quillet_e2e.sh.)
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

out="$("$wine" "$cli" --json status)"
echo "status: $out"
check "status launches the stand-in and is answered" has "$out" '"state":"read"'
host="$(member "$out" processId)"

out="$("$wine" "$probe" noread "$(windows_path "$cli")")"
echo "$out"
check "a client that never reads holds nobody else" has "$out" "client while one never reads exited 0"
check "its answer is cut off after the host's write time" has "$out" "answer cut off by the host after [0-9]* bytes: yes"
check "a client that reads gets the same answer whole" has "$out" "a reading client got an answer of 26[0-9][0-9][0-9][0-9] bytes"

[ -n "$host" ] && "$wine" taskkill /F /PID "$host" >/dev/null 2>&1
[ "$failures" -eq 0 ]
