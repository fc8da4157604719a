#!/bin/sh
# Runs the WinHTTP tests under Wine against the local TLS server: https_wine_test.sh <emulator>
# <test program> <folder>.
set -u
emulator="$1" program="$2" folder="$3"
here="$(dirname "$0")"
mkdir -p "$folder"
# Gone before the server starts, so that the port read below is this server's.
rm -f "$folder/port"
python3 "$here/https_server.py" "$folder" >"$folder/port" &
server=$!
trap 'kill "$server" 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$folder/port" ] && break; sleep 0.1; done
port="$(cat "$folder/port")"
[ -n "$port" ] || { echo "the TLS server did not start"; exit 1; }
QUILLET_TEST_HTTPS_PORT="$port" QUILLET_TEST_HTTPS_CA="Z:$(echo "$folder/ca.pem" | tr / '\\')" \
  WINEPATH= "$emulator" "$program"
