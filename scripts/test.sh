#!/usr/bin/env bash
# Builds Tandro and runs every test headless, on a private D-Bus session bus and
# with a throw-away home, so nothing of the user's own configuration is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

. scripts/test_sandbox.sh
run_in_test_sandbox ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"

# The whole run (no ctest arguments) ends with a short run of every fuzz target
# over its seed corpus, so a parser that stops building or crashes fails it.
if [ $# -eq 0 ]; then
  bash scripts/fuzz_smoke.sh
fi
