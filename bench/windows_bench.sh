#!/bin/sh
# The Windows client under Wine, in one run: quillet-cli.exe --version's whole run against a
# MinGW int main(){} (the floor of any Windows program under Wine), then a hello round trip to
# the agent host against a bare named-pipe echo (bench/windows/pipe_bench.cpp). The host is the
# stand-in quillet.exe the client starts.
#   bench/windows_bench.sh [build folder, default build/windows-cross] [runs, default 30]
set -eu
build="$(cd "${1:-build/windows-cross}" && pwd)"
runs="${2:-30}"
# A prefix of its own: the tests wait for the Wine server of theirs to end.
export WINEPREFIX="$build/bench-wine-prefix" WINEDEBUG=-all QUILLET_TEST_RUN_ID="bench-$$" QUILLET_STANDIN_SECONDS=300
bin="$build/cli/e2e-bin"
empty="$build/bench/windows/empty_main.exe"
wine wineboot --init >/dev/null 2>&1
now() { date +%s%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
: >"$build/bench-cli.txt"
: >"$build/bench-empty.txt"
# Alternating runs, so that a slow moment of the machine falls on both.
for _ in $(seq "$runs"); do
  start="$(now)"; wine "$empty" >/dev/null 2>&1; echo $(( ($(now) - start) / 1000 )) >>"$build/bench-empty.txt"
  start="$(now)"; wine "$bin/quillet-cli.exe" --version >/dev/null 2>&1; echo $(( ($(now) - start) / 1000 )) >>"$build/bench-cli.txt"
done
cli="$(median <"$build/bench-cli.txt")"
floor="$(median <"$build/bench-empty.txt")"
echo "quillet-cli.exe --version whole run under Wine: median ${cli} us over $runs runs"
echo "MinGW int main(){} whole run under Wine:        median ${floor} us"
awk -v a="$cli" -v b="$floor" 'BEGIN { printf "ratio %.2f (goal <= 3)\n", a / b }'

status="$(wine "$bin/quillet-cli.exe" --json status 2>/dev/null)"
host="$(printf '%s' "$status" | grep -o '"processId":[0-9]*' | cut -d: -f2)"
wine "$build/bench/windows/pipe_bench.exe" 500
[ -n "$host" ] && wine taskkill /F /PID "$host" >/dev/null 2>&1 || true

# The island's expand on real windows beside the window model, on an X server of its own
# (QUILLET_TEST_DISPLAY=N picks its display).
sh "$(dirname "$0")/../platform/src/windows/with_xvfb.sh" "$(command -v wineserver)" \
  wine "$build/bench/windows/island_expand_bench.exe" "$runs"
