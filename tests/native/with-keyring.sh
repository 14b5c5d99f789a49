#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with a fresh, unlocked gnome-keyring, so
# keychain tests touch a real Secret Service and leave nothing behind. The daemon gets an
# empty password line: without the newline it asks for a password through a graphical
# prompt and no "login" collection ever exists.
set -euo pipefail
[ "$#" -ge 1 ] || { echo "usage: with-keyring.sh command [args...]" >&2; exit 2; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run" "$scratch/home"
status=0
# The bus daemon gets the scratch folders too, so nothing it starts writes to the real home.
env XDG_RUNTIME_DIR="$scratch/run" HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache" \
  dbus-run-session -- bash -c '
    echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' with-keyring "$@" || status=$?
exit "$status"
