#!/bin/bash
# Runs the end-to-end suite: every tests/e2e/*.test.mjs (or the files given as
# arguments) under one D-Bus session and one virtual X display with openbox as
# the window manager, with HOME and the XDG folders in a temporary folder.
#
#   tests/e2e/run.sh [test files...]
#
# Env: TESSELLON_BIN   absolute path of the program (default: <repo>/build/tessellon)
#      E2E_TEST_TIMEOUT_MS  limit for each test file as a whole (default 900000): node's runner
#               applies its timeout to every file it runs in its own process, not only to the
#               tests inside; each step is bounded by the harness's own waits
# Output: node's TAP stream, then exactly one line "E2E_RESULT <passed> <failed>"
# (failed includes cancelled tests). Exit status is node's.
#
# Not xvfb-run: openbox has to run on the same display as the tests. Xvfb's
# -displayfd picks a free display number and needs no xauth cookie.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error) >&2 || {
    echo "e2e: npm ci failed in $here" >&2
    echo "E2E_RESULT 0 1"
    exit 1
  }
fi

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  files=("$here"/*.test.mjs)
fi

root="$(mktemp -d "${TMPDIR:-/tmp}/tessellon-e2e.XXXXXX")"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"

export TESSELLON_BIN="${TESSELLON_BIN:-$repo/build/tessellon}"
export HOME="$root/home"
export XDG_RUNTIME_DIR="$root/runtime"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state"
export TMPDIR="$root/tmp"
# Keeps GTK's accessibility bridge out. WebKit still activates the a11y bus
# through D-Bus; it ends with the session.
export NO_AT_BRIDGE=1
export E2E_ROOT="$root"
export E2E_TEST_TIMEOUT_MS="${E2E_TEST_TIMEOUT_MS:-900000}"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# The inner script runs inside the D-Bus session; everything it starts is
# stopped by its EXIT trap before the session ends.
inner='
set -u
pids=()
node_pid=
cleanup() {
  # Anything a test file left behind is still in node'"'"'s process group.
  [ -n "$node_pid" ] && kill -KILL -- "-$node_pid" 2>/dev/null
  for (( i=${#pids[@]}-1; i>=0; i-- )); do kill -TERM "${pids[i]}" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}
trap cleanup EXIT
trap "exit 130" INT
trap "exit 143" TERM

# -displayfd: Xvfb picks a free display number and writes it once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$E2E_ROOT/display" 2>"$E2E_ROOT/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$E2E_ROOT/display" ] && break; sleep 0.1; done
if [ ! -s "$E2E_ROOT/display" ]; then
  echo "e2e: Xvfb did not start:" >&2; cat "$E2E_ROOT/xvfb.log" >&2; exit 1
fi
export DISPLAY=":$(head -n1 "$E2E_ROOT/display")"

# openbox runs its --startup command once it manages the screen.
openbox --sm-disable --startup "touch $E2E_ROOT/openbox-ready" 2>"$E2E_ROOT/openbox.log" &
pids+=($!)
for _ in $(seq 100); do [ -e "$E2E_ROOT/openbox-ready" ] && break; sleep 0.1; done
if [ ! -e "$E2E_ROOT/openbox-ready" ]; then
  echo "e2e: openbox did not start:" >&2; cat "$E2E_ROOT/openbox.log" >&2; exit 1
fi

# A Secret Service for the keychain; an empty password line (not empty input)
# creates and unlocks the login collection without a prompt.
if command -v gnome-keyring-daemon >/dev/null; then
  echo | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$E2E_ROOT/keyring.log" &
  pids+=($!)
fi

# Own process group (setsid), so the clean-up can reach every straggler.
setsid node --test --test-concurrency=1 --test-timeout="$E2E_TEST_TIMEOUT_MS" --test-reporter=tap "$@" &
node_pid=$!
wait "$node_pid"
status=$?
# wait is interrupted by a trapped signal; the trap exits, cleanup runs.
exit "$status"
'

dbus-run-session -- bash -c "$inner" e2e "${files[@]}" | tee "$root/tap.log"
status=${PIPESTATUS[0]}

passed=$(sed -n 's/^# pass \([0-9][0-9]*\)$/\1/p' "$root/tap.log" | tail -n1)
failed=$(sed -n 's/^# fail \([0-9][0-9]*\)$/\1/p' "$root/tap.log" | tail -n1)
cancelled=$(sed -n 's/^# cancelled \([0-9][0-9]*\)$/\1/p' "$root/tap.log" | tail -n1)
passed=${passed:-0}
failed=$(( ${failed:-0} + ${cancelled:-0} ))
# A run that died before node printed its summary must not read as a pass.
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "E2E_RESULT $passed $failed"
exit "$status"
