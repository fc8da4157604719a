#!/bin/sh
# The update road under Wine, in the installer tests' prefix, on an X server of its own:
#   update_e2e.sh <installer.exe> <staged release> <installer.nsi> <update_road_test.exe> <trust_ca.exe> <work>
# Installs this version, then serves a newer one (the same programs packed as 0.1.15) signed with
# a minisign key of the test, beside the roads that must be refused. The installed quillet.exe
# runs with the test's server and key as its update settings; update_road_test.exe calls its
# settings window's update commands on each road. The refusals leave the installed copy as it
# was; the good road's installer replaces it once the program has ended and starts the new
# program, which then answers the client.
set -u
installer="$1" stage="$2" nsi="$3" road_test="$4" trust="$5" work="$6"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QUILLET_WEBVIEW=none
. "$(dirname "$0")/../../tests/scripts/checks.sh"
server="" program=""
finish() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  [ -n "$program" ] && kill "$program" 2>/dev/null
  wineserver -k 2>/dev/null
}
trap finish EXIT
rm -rf "$work/run"
mkdir -p "$work/run/www"
run="$work/run"

# The prefix is the installer test's; a run of this test alone makes it.
mkdir -p "$(dirname "$WINEPREFIX")"
wineboot --init >/dev/null 2>&1
wineserver -w
local_win=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
local_unix=$(winepath -u "$local_win" 2>/dev/null | tr -d '\r')
dir="$local_unix/Programs/Quillet"
data="$local_unix/Quillet/production"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillet'
# A fresh install and data root: the installer test leaves its own in this prefix.
rm -rf "$dir" "$local_unix/Quillet"
wine reg delete "$key" /f >/dev/null 2>&1
installed_version() { wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p'; }
# The Windows processes of this prefix whose program is the installed quillet.exe, but the one
# this test started.
installed_program_pids() {
  for p in /proc/[0-9]*; do
    [ "${p#/proc/}" = "$program" ] && continue
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -qi 'Programs\\Quillet\\quillet\.exe' && echo "${p#/proc/}"
  done
}
wine "$installer" /S
old_version=$(installed_version)
check "this version is installed ($old_version)" test -n "$old_version"

# The newer release and its signatures: the test's key, and another key for a refusal.
mkdir -p "$run/www/releases/good" "$run/www/releases/longer" "$run/www/releases/redirect"
package="$run/www/releases/good/Quillet-0.1.15-setup.exe"
makensis -V1 -DVERSION=0.1.15 -DSTAGE="$stage" -DOUTFILE="$package" "$nsi" >/dev/null
check "the newer installer is packed" test -s "$package"
minisign -G -W -f -p "$run/key.pub" -s "$run/key.sec" >/dev/null
minisign -G -W -f -p "$run/other.pub" -s "$run/other.sec" >/dev/null
sign() { # sign <secret key> <file> <version> -> the signature file, in base64
  minisign -S -s "$1" -m "$2" -x "$run/sig" -t "version:$3" >/dev/null && base64 -w0 "$run/sig"
}
good_sig=$(sign "$run/key.sec" "$package" 0.1.15)
printf 'other bytes' >"$run/other-bytes"
size=$(stat -c %s "$package")
cp "$package" "$run/www/releases/longer/Quillet-0.1.15-setup.exe"
printf 'more' >>"$run/www/releases/longer/Quillet-0.1.15-setup.exe"
echo "https://elsewhere.invalid/releases/Quillet-0.1.15-setup.exe" >"$run/www/releases/redirect/Quillet-0.1.15-setup.exe.location"

python3 "$(dirname "$0")/update_server.py" "$run" >"$run/port" &
server=$!
for _ in $(seq 100); do [ -s "$run/port" ] && break; sleep 0.1; done
port=$(cat "$run/port")
check "the update server runs" test -n "$port"
at="https://localhost:$port/releases"
manifest() { # manifest <road> <url> <signature> <size>
  mkdir -p "$run/www/$1/updates"
  printf '{"version":"0.1.15","notes":"A newer Quillet","pub_date":"2026-12-28T00:00:00Z","platforms":{"windows-x86_64":{"url":"%s","signature":"%s"}},"size":%s}' \
    "$2" "$3" "$4" >"$run/www/$1/updates/stable.json"
}
manifest good "$at/good/Quillet-0.1.15-setup.exe" "$good_sig" "$size"
manifest wrong-signature "$at/good/Quillet-0.1.15-setup.exe" "$(sign "$run/key.sec" "$run/other-bytes" 0.1.15)" "$size"
manifest other-version "$at/good/Quillet-0.1.15-setup.exe" "$(sign "$run/key.sec" "$package" 0.1.13)" "$size"
manifest other-key "$at/good/Quillet-0.1.15-setup.exe" "$(sign "$run/other.sec" "$package" 0.1.15)" "$size"
manifest other-host "https://127.0.0.1:$port/releases/good/Quillet-0.1.15-setup.exe" "$good_sig" "$size"
manifest over-limit "$at/good/Quillet-0.1.15-setup.exe" "$good_sig" 536870913
manifest longer "$at/longer/Quillet-0.1.15-setup.exe" "$good_sig" "$size"
manifest redirect "$at/redirect/Quillet-0.1.15-setup.exe" "$good_sig" "$size"

# The server's authority, trusted in this prefix alone.
wine "$trust" "$(winepath -w "$run/ca.pem" | tr -d '\r')"
check "the test's authority is trusted in the prefix" test $? -eq 0

# The installed program, the test's server and key as its update settings; without a browser it
# prints its pages' addresses.
printf none >"$run/road"
QUILLET_UPDATE_SERVER="https://localhost:$port"
QUILLET_UPDATE_PUBKEY=$(base64 -w0 "$run/key.pub")
QUILLET_TEST_UPDATE_OUT=$(winepath -w "$run/quillet.out" | tr -d '\r')
QUILLET_TEST_UPDATE_ROAD=$(winepath -w "$run/road" | tr -d '\r')
QUILLET_TEST_UPDATE_DATA=$(winepath -w "$data" | tr -d '\r')
QUILLET_TEST_UPDATE_PACKAGE=$(winepath -w "$package" | tr -d '\r')
export QUILLET_UPDATE_SERVER QUILLET_UPDATE_PUBKEY QUILLET_TEST_UPDATE_OUT QUILLET_TEST_UPDATE_ROAD \
  QUILLET_TEST_UPDATE_DATA QUILLET_TEST_UPDATE_PACKAGE
before=$(cd "$dir" && find . -type f | sort | xargs sha256sum)
wine "$dir/quillet.exe" </dev/null >"$run/quillet.out" 2>"$run/quillet.err" &
program=$!

wine "$road_test" --gtest_filter='*Refusals*' </dev/null
check "the program refuses each bad road" test $? -eq 0
check "nothing was installed" test "$(installed_version)" = "$old_version"
check "the installed files are as they were" test "$(cd "$dir" && find . -type f | sort | xargs sha256sum)" = "$before"
check "no installer started a program" test -z "$(installed_program_pids)"
check "the program still runs" kill -0 "$program"

wine "$road_test" --gtest_filter='*Offers*' </dev/null
check "the program offers, downloads, verifies and starts the installer" test $? -eq 0
for _ in $(seq 600); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program" 2>/dev/null && kill "$program"
wait "$program"
check "and then ends with status 0" test $? -eq 0
program=""
# The version read once per round: the check is on what the registry said when both held.
version=""
for _ in $(seq 900); do
  version=$(installed_version)
  [ "$version" = 0.1.15 ] && [ -n "$(installed_program_pids)" ] && break
  sleep 0.1
done
check "the passive installer installs the newer version ($version)" test "$version" = 0.1.15
started=$(installed_program_pids)
check "and starts it" test -n "$started"
out="$(wine "$dir/quillet-cli.exe" --version 2>&1 | tr -d '\r')"
check "the installed quillet-cli.exe answers its version ($out)" has "$out" '^quillet-cli [0-9]'
out="$(wine "$dir/quillet-cli.exe" --json status 2>&1 | tr -d '\r')"
check "the new program answers the client ($out)" has "$out" '"category":"notReady"'
[ -n "$started" ] && kill $started
[ "$failures" -eq 0 ] || { echo "== the program's standard error"; cat "$run/quillet.err"; }
[ "$failures" -eq 0 ]
