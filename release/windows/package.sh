#!/bin/sh
# Stages the Windows release and packs it: the portable zip and the installer.
#   package.sh --programs quillet.exe quillet-cli.exe --skills DIR --web DIR --version V
#              --icon FILE.ico --nsi installer.nsi --out DIR
# The programs must import nothing but the system's DLLs, so that the zip runs as unpacked.
set -eu
programs="" skills="" web="" version="" icon="" nsi="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --programs) programs="$2 $3"; shift 3 ;;
    --skills) skills="$2"; shift 2 ;;
    --web) web="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --icon) icon="$2"; shift 2 ;;
    --nsi) nsi="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)

# DLLs that every Windows 10 and 11 carries.
system_dlls="advapi32 bcrypt comctl32 comdlg32 crypt32 d2d1 d3d11 dcomp dwmapi dwrite dxgi gdi32 imm32
iphlpapi kernel32 magnification msvcrt mswsock ncrypt ntdll ole32 oleacc oleaut32 propsys psapi secur32 shell32
shcore shlwapi uiautomationcore user32 userenv uxtheme version windowscodecs winhttp winmm ws2_32 wtsapi32"

stage="$out/stage/Quillet"
rm -rf "$out/stage"
mkdir -p "$stage"
for program in $programs; do
  name=$(basename "$program")
  x86_64-w64-mingw32-strip -o "$stage/$name" "$program"
  for dll in $(x86_64-w64-mingw32-objdump -p "$stage/$name" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    stem=${dll%.dll}
    case " $(echo $system_dlls) " in
      *" $stem "*) ;;
      *) case "$stem" in api-ms-win-*) ;; *) echo "package.sh: $name imports $dll, which Windows does not carry" >&2; exit 1 ;; esac ;;
    esac
  done
  # The resources must have reached the program: the manifest, the version, the icon.
  resources=$(x86_64-w64-mingw32-windres -J coff -i "$stage/$name" -O rc 2>/dev/null) || resources=""
  for resource in RT_MANIFEST VERSIONINFO RT_GROUP_ICON; do
    [ "$resource" = RT_GROUP_ICON ] && [ -z "$icon" ] && continue
    if ! printf '%s\n' "$resources" | grep -q "^1 .*$resource"; then
      echo "package.sh: $name lacks the resource $resource" >&2
      exit 1
    fi
  done
done
for file in quillet/SKILL.md quillet/install.ps1 quillet-animation/SKILL.md; do
  mkdir -p "$stage/skills/$(dirname "$file")"
  cp "$skills/$file" "$stage/skills/$file"
done
node "$here/notices.mjs" "$web" "$version" "$stage/NOTICES.txt"

zip="$out/Quillet-$version-windows-x64.zip"
rm -f "$zip"
# The zip packs while the installer compresses.
(cd "$out/stage" && zip -q -X -r -9 "$zip" Quillet) &
zipping=$!

installer="$out/Quillet-$version-setup.exe"
set -- -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$installer"
[ -n "$icon" ] && set -- "$@" -DICON="$icon"
makensis "$@" "$nsi"
wait "$zipping"
echo "package.sh: $zip"
echo "package.sh: $installer"
