#!/bin/sh
# Runs a Wine test with DISPLAY on an X server of its own: Xvfb on display $QUILLET_TEST_DISPLAY
# when set, else on a free one. Wine's desktop process, which bridges the clipboard, takes the
# display of the first program of a server, so the test waits for any earlier server to end
# and, before its X server goes, for its own.
# Usage: with_xvfb.sh WINESERVER COMMAND...
set -u
wineserver=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$wineserver" -w
if [ -n "${QUILLET_TEST_DISPLAY:-}" ]; then
  Xvfb ":$QUILLET_TEST_DISPLAY" -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$dir/display" >/dev/null 2>&1 &
else
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$dir/display" >/dev/null 2>&1 &
fi
xvfb=$!
tries=0
while [ ! -s "$dir/display" ]; do
  tries=$((tries + 1))
  if [ $tries -gt 200 ] || ! kill -0 $xvfb 2>/dev/null; then
    echo "Xvfb did not start" >&2
    kill $xvfb 2>/dev/null
    exit 1
  fi
  sleep 0.1
done
DISPLAY=:$(head -n1 "$dir/display")
export DISPLAY
mkdir "$dir/files"
QUILLET_UNIX_TEMP=$dir/files
export QUILLET_UNIX_TEMP
"$@"
status=$?
"$wineserver" -w
kill $xvfb
wait $xvfb 2>/dev/null
exit $status
