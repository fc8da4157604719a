#!/bin/sh
# The installer under Wine, in a prefix of its own, on an X server of its own (with_xvfb.sh):
#   install_e2e.sh <installer.exe> <staged release folder> <portable zip> <work folder>
# The portable zip runs as unpacked; a fresh install (files, shortcut, HKCU keys, the installed client runs), an install refused
# while Quillet runs past the wait, two installers at once, an install into a folder that cannot
# be written, a full disk (a small tmpfs over the install folder, where mount is allowed), and
# the uninstall; the user's data is untouched throughout.
set -u
installer="$1" stage="$2" zip="$3" work="$4"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QUILLET_WEBVIEW=none
rm -rf "$work/run"
mkdir -p "$work/run"
. "$(dirname "$0")/../../tests/scripts/checks.sh"
same_files() { diff -r "$1" "$2" >/dev/null; }
program_pid="" full_disk=""
finish() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "${dir:-}" ] && chattr -i "$dir" 2>/dev/null
  wineserver -k 2>/dev/null
  [ -n "$full_disk" ] && { umount "$dir" 2>/dev/null || umount -l "$dir"; }
}
trap finish EXIT

wineboot --init >/dev/null 2>&1
wineserver -w
local_win=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
local_unix=$(winepath -u "$local_win" 2>/dev/null | tr -d '\r')
dir="$local_unix/Programs/Quillet"
data="$local_unix/Quillet/production"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillet'
# A previous run's install goes, the user's data is made once.
rm -rf "$dir" "$local_unix/Quillet"
wine reg delete "$key" /f >/dev/null 2>&1
mkdir -p "$data"
printf 'notes of the user\n' >"$data/quillet.db"
cp "$data/quillet.db" "$work/run/data.before"
data_kept() { cmp -s "$data/quillet.db" "$work/run/data.before"; }

# The Windows processes of this prefix whose program is the installed quillet.exe.
installed_program_pids() {
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -qi 'Programs\\Quillet\\quillet\.exe' && echo "${p#/proc/}"
  done
}
start_installed_program() {
  wine "$dir/quillet.exe" </dev/null >"$work/run/quillet.out" 2>&1 &
  program_pid=$!
  for _ in $(seq 300); do
    grep -q '^webview main ' "$work/run/quillet.out" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

echo "== the portable zip"
mkdir -p "$work/run/portable"
(cd "$work/run/portable" && unzip -q "$zip")
check "the zip holds the staged release" same_files "$stage" "$work/run/portable/Quillet"
out="$(wine "$work/run/portable/Quillet/quillet-cli.exe" --version 2>&1 | tr -d '\r')"
check "its quillet-cli.exe runs as unpacked ($out)" has "$out" '^quillet-cli [0-9]'

echo "== a fresh install"
wine "$installer" /S
check "the silent install succeeds" test $? -eq 0
check "the installed folder holds the staged release" same_files "$stage/skills" "$dir/skills"
for f in quillet.exe quillet-cli.exe NOTICES.txt uninstall.exe; do
  check "$f is installed" test -s "$dir/$f"
done
check "no unpacked or set-aside files are left" test ! -e "$dir/.incoming" -a ! -e "$dir/.previous"
check "the Start-menu shortcut exists" test -s "$(winepath -u "$(wine cmd /c echo %APPDATA% | tr -d '\r')" | tr -d '\r')/Microsoft/Windows/Start Menu/Programs/Quillet.lnk"
reg="$(wine reg query "$key" 2>/dev/null | tr -d '\r')"
echo "$reg"
check "the uninstall key names Quillet" has "$reg" 'DisplayName[[:space:]]*REG_SZ[[:space:]]*Quillet$'
check "it gives the install folder" has "$reg" "InstallLocation[[:space:]]*REG_SZ[[:space:]]*$(printf '%s' "$local_win" | sed 's/\\/\\\\/g')\\\\Programs\\\\Quillet$"
check "it gives the uninstaller" has "$reg" 'UninstallString[[:space:]]*REG_SZ[[:space:]]*".*\\uninstall.exe"'
out="$(wine "$dir/quillet-cli.exe" --version 2>&1 | tr -d '\r')"
check "the installed quillet-cli.exe answers its version ($out)" has "$out" '^quillet-cli [0-9]'
check "the user's data is untouched" data_kept

echo "== Quillet runs past the installer's wait"
# The packed programs are the shipped build: a test run's id gives them no automation profile,
# so both meet in the production data root.
export QUILLET_TEST_RUN_ID=release-check
check "the installed quillet.exe starts" start_installed_program
check "in the production data root, whatever the test run's id" grep -q 'data in .*\\Quillet\\production;' "$work/run/quillet.out"
check "making no automation data root" test ! -e "$local_unix/Quillet/automation"
printf 'old copy\n' >>"$dir/NOTICES.txt"
cp "$dir/NOTICES.txt" "$work/run/notices.old"
wine "$installer" --passive --wait-seconds=2
check "the install gives up with its own code" test $? -eq 4
check "the old files stay" cmp -s "$dir/NOTICES.txt" "$work/run/notices.old"
check "nothing unpacked is left" test ! -e "$dir/.incoming"
check "the old program still runs" kill -0 "$program_pid"
out="$(wine "$dir/quillet-cli.exe" --json status 2>&1 | tr -d '\r')"
check "and answers the client ($out)" has "$out" '"category":"notReady"'

unset QUILLET_TEST_RUN_ID

echo "== two installers at once"
wine "$installer" --passive --wait-seconds=60 >/dev/null 2>&1 &
first=$!
for _ in $(seq 300); do
  [ -e "$dir/.incoming" ] && break
  sleep 0.1
done
wine "$installer" /S
check "the second installer refuses at once" test $? -eq 3
# The passive installer's progress window while it waits, for a look.
sleep 1
command -v import >/dev/null && import -display "$DISPLAY" -window root "$work/run/passive-install.png" 2>/dev/null
check "while the first one waits" kill -0 "$first"
kill "$program_pid"
wait "$program_pid" 2>/dev/null
program_pid=""
wait "$first"
check "the first one installs once the program has ended" test $? -eq 0
check "the programs are replaced" cmp -s "$dir/NOTICES.txt" "$stage/NOTICES.txt"
check "nothing unpacked or set aside is left" test ! -e "$dir/.incoming" -a ! -e "$dir/.previous"
started=""
for _ in $(seq 100); do
  started=$(installed_program_pids)
  [ -n "$started" ] && break
  sleep 0.1
done
check "the passive install starts the new program" test -n "$started"
[ -n "$started" ] && kill $started
check "the user's data is untouched" data_kept

echo "== an install folder that cannot be written"
printf 'old copy\n' >>"$dir/NOTICES.txt"
cp "$dir/NOTICES.txt" "$work/run/notices.old"
if chattr +i "$dir" 2>/dev/null; then
  wine "$installer" /S
  check "the install fails with its own code" test $? -eq 5
  wine "$installer" --passive
  check "so does a passive one" test $? -eq 5
  started=$(installed_program_pids)
  check "which starts the old version again, as an update had ended it" test -n "$started"
  [ -n "$started" ] && kill $started
  chattr -i "$dir"
  check "the old files stay" cmp -s "$dir/NOTICES.txt" "$work/run/notices.old"
  out="$(wine "$dir/quillet-cli.exe" --version 2>&1 | tr -d '\r')"
  check "the old client still runs" has "$out" '^quillet-cli [0-9]'
  check "the user's data is untouched" data_kept
else
  echo "skipped: this file system makes no folder immutable"
fi

echo "== a full disk during the install"
# The installed copy on a small disk of its own with about 2 MiB free: the new files do not fit.
# The disk covers the install folder, which shows again as it was once the disk goes.
sums() { (cd "$1" && find . -type f | sort | xargs sha256sum); }
rm -rf "$work/run/full-disk"
mkdir -p "$work/run/full-disk"
cp -a "$dir/." "$work/run/full-disk/"
used=$(du -sk "$dir" | cut -f1)
if mount -t tmpfs -o size=$((used + 2048))k quillet-full-disk "$dir" 2>/dev/null; then
  full_disk=1
  cp -a "$work/run/full-disk/." "$dir/"
  before=$(sums "$dir")
  # An installer that waits for an answer nobody gives is a failure too.
  timeout 60 wine "$installer" /S
  check "the install fails with its own code" test $? -eq 5
  timeout 60 wine "$installer" --passive
  check "so does a passive one, asking nothing" test $? -eq 5
  started=$(installed_program_pids)
  check "which starts the old version again" test -n "$started"
  [ -n "$started" ] && kill $started
  check "the old files stay" test "$(sums "$dir")" = "$before"
  check "nothing unpacked or set aside is left" test ! -e "$dir/.incoming" -a ! -e "$dir/.previous"
  out="$(wine "$dir/quillet-cli.exe" --version 2>&1 | tr -d '\r')"
  check "the old client still runs" has "$out" '^quillet-cli [0-9]'
  check "the user's data is untouched" data_kept
  wineserver -w
  umount "$dir" 2>/dev/null || umount -l "$dir"
  full_disk=""
else
  echo "skipped: no small disk can be mounted here"
fi

echo "== the uninstall"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
wine reg add "$run_key" /v Quillet /d "\"$local_win\\Programs\\Quillet\\quillet.exe\" --autostart" /f >/dev/null 2>&1
wine reg add "$run_key" /v Other /d 'other.exe' /f >/dev/null 2>&1
runs="$(wine reg query "$run_key" 2>/dev/null | tr -d '\r')"
check "the program's start-at-log-on entry is there before" has "$runs" 'Quillet.*quillet.exe" --autostart'
wine "$dir/uninstall.exe" /S
# The uninstaller runs on from a copy of itself in the temporary folder.
for _ in $(seq 300); do
  [ ! -e "$dir/uninstall.exe" ] && ! wine reg query "$key" >/dev/null 2>&1 && break
  sleep 0.1
done
wineserver -w
check "the programs are gone" test ! -e "$dir/quillet.exe" -a ! -e "$dir/quillet-cli.exe" -a ! -e "$dir/skills"
check "the uninstall key is gone" sh -c "! wine reg query '$key' >/dev/null 2>&1"
runs="$(wine reg query "$run_key" 2>/dev/null | tr -d '\r')"
check "the start-at-log-on entry of the removed program is gone" sh -c "! printf '%s' '$runs' | grep -q '^ *Quillet '"
check "another program's entry stays" has "$runs" 'Other'
wine reg delete "$run_key" /v Other /f >/dev/null 2>&1
check "the user's data is kept" data_kept
[ "$failures" -eq 0 ]
