#!/bin/bash
# Runs the browser suite: every tests/browser/*.spec.mjs (or the files given as arguments)
# with node's test runner against the built page in headless Chromium.
#
#   tests/browser/run.sh [spec files...]
#
# Env: BROWSER_DIST      the built page folder (default <repo>/web/dist; build it first)
#      BROWSER_CHROMIUM  the browser (default /usr/bin/chromium)
#      BROWSER_TEST_TIMEOUT_MS  limit for each spec file as a whole (default 600000): node's runner
#               applies its timeout to every file it runs in its own process, not only to the
#               tests inside; each browser step is bounded by playwright's own waits
# Output: node's TAP stream, then exactly one line "BROWSER_RESULT <passed> <failed>"
# (failed includes cancelled tests). Exit status is node's.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  files=("$here"/*.spec.mjs)
fi

root="$(mktemp -d "${TMPDIR:-/tmp}/tessellon-browser.XXXXXX")"
trap 'rm -rf "$root"' EXIT
# Chromium keeps caches and crash reports under HOME and the XDG folders.
export HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache"
mkdir -p "$HOME"

node --test --test-concurrency=1 --test-timeout="${BROWSER_TEST_TIMEOUT_MS:-600000}" --test-reporter=tap "${files[@]}" \
  | tee "$root/tap.log"
status=${PIPESTATUS[0]}

passed=$(sed -n 's/^# pass \([0-9][0-9]*\)$/\1/p' "$root/tap.log" | tail -n1)
failed=$(sed -n 's/^# fail \([0-9][0-9]*\)$/\1/p' "$root/tap.log" | tail -n1)
cancelled=$(sed -n 's/^# cancelled \([0-9][0-9]*\)$/\1/p' "$root/tap.log" | tail -n1)
passed=${passed:-0}
failed=$(( ${failed:-0} + ${cancelled:-0} ))
# A run that died before node printed its summary must not read as a pass.
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "BROWSER_RESULT $passed $failed"
exit "$status"
