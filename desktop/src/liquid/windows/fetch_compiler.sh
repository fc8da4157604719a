#!/bin/sh
# Fetches the shader compiler that compiles the liquid-glass programs for the Windows build:
# Debian's Wine 10 (trixie) d3dcompiler_47.dll with the wined3d.dll that holds its vkd3d HLSL
# compiler (Wine 8's, on this machine, compiles too little of the language). Only the two DLLs
# are kept, marked as native DLLs so that the build machine's Wine loads them in place of its own.
# The system's apt configuration is never touched.
#   fetch_compiler.sh PREFIX VERSION
set -eu
prefix=$1 version=$2
parent=$(dirname "$prefix")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.build-d3dcompiler-XXXXXX")
trap 'rm -rf "$work"' EXIT
apt=$work/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
touch "$apt/status"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${QUILLET_DEBIAN_MIRROR:-http://deb.debian.org/debian} trixie main" \
  >"$apt/sources.list"
set -- -q -o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=- -o "Dir::State::Lists=$apt/lists" \
  -o "Dir::Cache=$apt/cache" -o "Dir::State::Status=$apt/status"
apt-get "$@" update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
(cd "$work" && apt-get "$@" download "libwine:amd64=$version" >>"$work/apt.log" 2>&1) || { cat "$work/apt.log"; exit 1; }
mkdir -p "$work/x" "$work/prefix/bin"
dpkg-deb --fsys-tarfile "$work"/libwine_*.deb |
  tar -x -C "$work/x" --wildcards '*/x86_64-windows/d3dcompiler_47.dll' '*/x86_64-windows/wined3d.dll'
for dll in d3dcompiler_47.dll wined3d.dll; do
  cp "$(find "$work/x" -name "$dll" | head -1)" "$work/prefix/bin/$dll"
  # Wine takes a DLL that carries its builtin mark for one of its own and loads that instead.
  python3 - "$work/prefix/bin/$dll" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
at = data.find(b'Wine builtin DLL', 0, 0x100)
if at >= 0:
    data[at:at + 16] = bytes(16)
open(path, 'wb').write(data)
PY
done
echo "$version" >"$work/prefix/VERSION"
rm -rf "$prefix"
mv "$work/prefix" "$prefix"
