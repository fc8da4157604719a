# The end-to-end scripts' checks: `check <what> <command…>` prints "ok: <what>" or
# "FAILED: <what>" and counts the failures; `has`/`lacks` <text> <pattern> look for a pattern.
failures=0
check() {
  what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
has() { printf '%s' "$1" | grep -q -- "$2"; }
lacks() { ! printf '%s' "$1" | grep -q -- "$2"; }
