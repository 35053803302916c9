#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz and runs each
# for a few seconds, starting from its seed corpus in fuzz/corpus/<target>/.
# A smoke run, not a search: it fails when a target no longer builds or a
# parser crashes on its seeds or on what a short run derives from them.
# Without clang (or its libFuzzer runtime) it says so and succeeds.
#
#   scripts/fuzz_smoke.sh [seconds per target, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}

if ! command -v clang >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz smoke run skipped: clang is not installed"
  exit 0
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDRO_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}"
if [ ! -f build-fuzz/fuzz/targets.txt ]; then
  echo "fuzz smoke run skipped: clang's libFuzzer runtime is not installed"
  exit 0
fi
cmake --build build-fuzz --parallel "${FUZZ_JOBS:-$(nproc)}" --target fuzz_targets

# Undefined behaviour counts as a crash, like a memory error.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
while read -r target; do
  [ -n "$target" ] || continue
  seeds="fuzz/corpus/$target"
  if [ ! -d "$seeds" ]; then
    echo "warning: $target has no seed corpus in $seeds"
    seeds=()
  else
    seeds=("$seeds")
  fi
  # New inputs go to a scratch folder (the first one named), never into the tree.
  # A seed of ten minutes' audio takes seconds to decode under the sanitizers.
  mkdir -p "$work/$target"
  echo "== $target"
  if ! build-fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$target-" -print_final_stats=1 "$work/$target" "${seeds[@]}" \
      > "$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    failed+=("$target")
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$work/$target.log" | tr '\n' ' '
    echo
  fi
done < build-fuzz/fuzz/targets.txt

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
echo "every fuzz target ran clean over its seeds"
