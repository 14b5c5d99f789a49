#!/usr/bin/env bash
# Runs every benchmark on a virtual display inside its own D-Bus session.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
root="$(mktemp -d "${TMPDIR:-/tmp}/tessellon-bench.XXXXXX")"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root" NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- bash -c '
set -euo pipefail
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$0/display" 2>/dev/null &
xvfb=$!
trap "kill $xvfb 2>/dev/null || true" EXIT
for _ in $(seq 100); do [ -s "$0/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$0/display")"
node "$1/bench/startup/startup.mjs" "$1/build/tessellon" "$1/build/bench/bare_webview" "${BENCH_RUNS:-9}"
echo
node "$1/bench/channel/channel.mjs" "${BENCH_CALLS:-2000}"
echo
"$1/build/bench/relay_bench" "${BENCH_TOKENS:-20000}" "${BENCH_RATE:-2000}"
echo
"$1/build/bench/workspace_bench" "${BENCH_WORKSPACE_RUNS:-7}"
node "$1/bench/workspace/workspace.mjs" "${BENCH_WORKSPACE_RUNS:-7}"
node "$1/bench/workspace_page/workspace_page.mjs" "${BENCH_WORKSPACE_RUNS:-7}"
echo
node "$1/bench/lesson_render/lesson_render.mjs" "${BENCH_PIECE_CHARS:-32}"
echo
node "$1/bench/search_palette/search_palette.mjs" "${BENCH_SEARCH_ROUNDS:-5}"
echo
node "$1/bench/settings_window/settings_window.mjs" "${BENCH_SETTINGS_RUNS:-7}"
echo
"$1/build/bench/classifier_bench" "${BENCH_LINES:-100000}"
echo
"$1/build/bench/scan_bench" "${BENCH_SCAN_FILES:-50000}" "${BENCH_SCAN_RUNS:-5}"
echo
"$1/build/bench/study_bench" "${BENCH_STUDY_RUNS:-5}"
echo
node "$1/bench/lesson_text/lesson_text.mjs" "${BENCH_PREFIX_STEP:-16}"
echo
node "$1/bench/similarity/similarity.mjs" "${BENCH_SIMILARITY_ENTRIES:-50000}"
echo
node "$1/bench/embeddings/embedding_cache.mjs" "${BENCH_EMBED_RUNS:-21}"
echo
node "$1/bench/export_documents/export_documents.mjs" "${BENCH_EXPORT_RUNS:-11}"
echo
node "$1/bench/export_menu/export_menu.mjs" "${BENCH_EXPORT_MENU_RUNS:-5}"
echo
node "$1/bench/fetch_page/fetch_page.mjs" "${BENCH_PAGE_RUNS:-5}"
echo
node "$1/bench/study_cards/study_cards.mjs" "${BENCH_CARD_RUNS:-5}"
echo
node "$1/bench/comfy/comfy.mjs" "${BENCH_COMFY_RUNS:-3}"
echo
node "$1/bench/surfaces/surfaces.mjs" "${BENCH_SURFACE_RUNS:-3}"
echo
node "$1/bench/pictures/pictures.mjs" "${BENCH_PICTURE_RUNS:-3}"
echo
node "$1/bench/study_window/study_keys.mjs" "${BENCH_STUDY_KEYS:-80}"
node "$1/bench/study_window/study_save.mjs" "${BENCH_STUDY_SAVES:-5}"
echo
node "$1/bench/cloud_backup/cloud_backup.mjs" "${BENCH_CLOUD_BACKUP_RUNS:-3}"
echo
node "$1/bench/voice/voice.mjs" "${BENCH_VOICE_RUNS:-5}"
echo
node "$1/bench/html_text/html_text.mjs" "${BENCH_HTML_TEXT_RUNS:-5}"
echo
node "$1/bench/chat_stream/chat_stream.mjs" "${BENCH_CHAT_PIECE_CHARS:-32}" "${BENCH_CHAT_ROUNDS:-3}"
echo
"$1/build/bench/tool_call_bench" "${BENCH_TOOL_CALLS:-2000}" \
  "$1/tests/tool-servers/node_modules/@modelcontextprotocol/server-everything/dist/index.js"
' "$root" "$repo"
