#!/bin/bash
# WebKitWebDriver launches this script as the "binary" of every session the
# harness starts. A test cannot waitpid() a process the driver spawned, so the
# script runs the real program, records its pid and, when it ends, its exit
# status (as bash reports it: 128+N for death by signal N) in files inside
# $TESSELLON_E2E_RECORD_DIR, then exits with the same status.
set -u
bin="${TESSELLON_E2E_REAL_BIN:?TESSELLON_E2E_REAL_BIN is not set}"
rec="${TESSELLON_E2E_RECORD_DIR:?TESSELLON_E2E_RECORD_DIR is not set}"

# An asynchronous command of a non-interactive shell starts with SIGINT and
# SIGQUIT ignored; restore the defaults so the program sees what it would see
# when launched directly.
( trap - INT QUIT; exec "$bin" "$@" ) &
child=$!
echo "$child" >"$rec/pid.tmp" && mv "$rec/pid.tmp" "$rec/pid"

# Hand termination requests on to the program so it never outlives this script.
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP

wait "$child"
status=$?
# wait returns early (>128) when a trapped signal arrives; keep waiting until
# the program is really gone.
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  status=$?
done
echo "$status" >"$rec/status.tmp" && mv "$rec/status.tmp" "$rec/status"
exit "$status"
