#!/usr/bin/env bash
# Builds Tandro and runs every test headless, on a private D-Bus session bus and
# with a throw-away home, so nothing of the user's own configuration is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export XDG_CONFIG_HOME="$sandbox/home/.config"
export XDG_DATA_HOME="$sandbox/home/.local/share"
export QT_QPA_PLATFORM=offscreen

dbus-run-session -- ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"

# The whole run (no ctest arguments) ends with a short run of every fuzz target
# over its seed corpus, so a parser that stops building or crashes fails it.
if [ $# -eq 0 ]; then
  bash scripts/fuzz_smoke.sh
fi
