#!/bin/sh
# Builds the two programs a user downloads in a tree of their own:
#   release_programs.sh <source> <build folder> <jobs> <configure arguments...>
# Configures the tree again only when the arguments changed; its own build then follows the
# sources as any tree does.
set -eu
source="$1" build="$2" jobs="$3"
shift 3
arguments="$*"
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$build/configured-with" 2>/dev/null)" != "$arguments" ]; then
  mkdir -p "$build"
  if ! cmake -S "$source" -B "$build" -G Ninja "$@" >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 1
  fi
  printf '%s' "$arguments" >"$build/configured-with"
fi
exec cmake --build "$build" --target quillet quillet-cli -- -j"$jobs"
