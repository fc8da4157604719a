#!/bin/sh
# End-to-end test of the pages' bridge: quillet-web-host serves the embedded pages to headless
# Chromium with a loopback debugging port, and web/e2e/bridge.e2e.mjs (Playwright over the
# DevTools protocol) calls a command through the page's own invoke and receives the event it
# emitted through listen. Exit 77 (skipped) without a browser.
#   web_e2e.sh HOST WEB_DIR
set -eu
host=$1
web=$2
if [ -z "${QUILLET_BROWSER:-}" ] && ! command -v chromium >/dev/null 2>&1; then
  echo "skipped: chromium not found"
  exit 77
fi
port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
log=$(mktemp)
env -u DISPLAY -u WAYLAND_DISPLAY -u QUILLET_WEBVIEW QUILLET_DEVTOOLS_PORT="$port" "$host" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$log"' EXIT
i=0
until grep -q '^ready ' "$log"; do
  i=$((i + 1))
  if [ "$i" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "quillet-web-host did not start:"
    cat "$log"
    exit 1
  fi
  sleep 0.05
done
cd "$web"
QUILLET_DEVTOOLS_PORT="$port" node e2e/bridge.e2e.mjs
