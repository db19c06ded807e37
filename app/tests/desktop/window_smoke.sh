#!/usr/bin/env bash
# The real orvex in window mode on the test's X display: it must start, show its main
# window (a screenshot is kept) and end with status 0 on SIGTERM and on SIGINT, whether
# the signal comes once the page has painted or while the window is still loading. The
# starts share one data folder, and every start after the first is served on the port
# the first one got.
# Usage: window_smoke.sh ORVEX_BINARY SCREENSHOT_DIR
set -euo pipefail
bin="$1"
out="$2"
mkdir -p "$out"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT

unset ORVEX_BROWSER ORVEX_PORT
export ORVEX_DATA_DIR="$work/data"
first_port=""

fail() {
  echo "$1" >&2
  cat "$work/stderr" >&2
  exit 1
}

# start: runs orvex and waits until window mode is up; sets pid and port.
start() {
  "$bin" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  # A sanitizer build on a busy machine may take minutes; the bound only stops a hang.
  for _ in $(seq 1 3000); do
    if grep -q "window mode on" "$work/stderr"; then break; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  grep -q "window mode on" "$work/stderr" || fail "orvex did not start in window mode:"
  if grep -q "open http" "$work/stdout"; then fail "window mode printed a browser address"; fi
  port="$(sed -n 's/.*window mode on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/stderr" | head -n 1)"
  if [ -z "$first_port" ]; then
    first_port="$port"
  elif [ "$port" != "$first_port" ]; then
    fail "the data folder's port changed from $first_port to $port"
  fi
}

# painted: takes the picture again until the page has painted its text: a flat
# background compresses to a few hundred bytes, the page with its heading to several
# thousand.
painted() {
  local shot="$out/$1"
  for _ in $(seq 1 300); do
    import -window root -crop 1440x900+0+0 +repage "$shot"
    if [ "$(stat -c %s "$shot")" -gt 2000 ]; then return 0; fi
    sleep 1
  done
  fail "the main window never showed the page:"
}

# stop SIGNAL: the program must quit cleanly, with status 0.
stop() {
  kill "-$1" "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=""
  if [ "$status" -ne 0 ]; then fail "orvex ended with status $status on $1:"; fi
  grep -q "quitting on signal" "$work/stderr" || fail "orvex did not quit through its own handler on $1:"
}

start
painted window-mode-binary.png
stop TERM

start
painted window-mode-binary-again.png
stop INT

# While the window is still loading: WebKit's threads are all up by now.
for sig in TERM INT; do
  start
  stop "$sig"
done
