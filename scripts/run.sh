#!/usr/bin/env bash
# Builds the application alone (not the tests) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh tandro
exec ./build/app/tandro "$@"
