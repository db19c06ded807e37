#!/usr/bin/env bash
# The real orvex in window mode on the test's X display: it must start, show its main
# window (a screenshot is kept) and end with status 0 on SIGTERM.
# Usage: window_smoke.sh ORVEX_BINARY SCREENSHOT_DIR
set -euo pipefail
bin="$1"
out="$2"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

unset ORVEX_BROWSER ORVEX_PORT
ORVEX_DATA_DIR="$work/data" "$bin" >"$work/stdout" 2>"$work/stderr" &
pid=$!
for _ in $(seq 1 900); do
  if grep -q "window mode on" "$work/stderr"; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! grep -q "window mode on" "$work/stderr"; then
  echo "orvex did not start in window mode:" >&2
  cat "$work/stderr" >&2
  kill -TERM "$pid" 2>/dev/null || true
  exit 1
fi
if grep -q "open http" "$work/stdout"; then
  echo "window mode printed a browser address" >&2
  exit 1
fi
# The picture is taken again until the page has painted its text: a flat background
# compresses to a few hundred bytes, the page with its heading to several thousand.
shot="$out/window-mode-binary.png"
for _ in $(seq 1 90); do
  import -window root -crop 1440x900+0+0 +repage "$shot"
  if [ "$(stat -c %s "$shot")" -gt 2000 ]; then break; fi
  sleep 1
done
if [ "$(stat -c %s "$shot")" -le 2000 ]; then
  echo "the main window never showed the page:" >&2
  cat "$work/stderr" >&2
  kill -TERM "$pid" 2>/dev/null || true
  exit 1
fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "orvex ended with status $status on SIGTERM:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
