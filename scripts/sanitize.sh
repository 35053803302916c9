#!/usr/bin/env bash
# Builds Tandro with sanitizers into a build folder of its own and runs the
# whole suite there, in the same sandbox as scripts/test.sh (scripts/test_sandbox.sh:
# private home and XDG folders, offscreen Qt, a private D-Bus session bus).
#
#   scripts/sanitize.sh [address|thread] [ctest arguments...]
#
#   address (default)  AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan
#   thread             ThreadSanitizer, in build-tsan, with Qt's core and D-Bus libraries
#                      built with it too (scripts/sanitizers/thread_checked_qt.sh; the first
#                      run fetches Qt's source and builds them, which takes some minutes)
#
# Further arguments go to ctest, e.g.  scripts/sanitize.sh thread -R HttpClient
# SANITIZE_JOBS sets the build and test parallelism (default: number of CPUs).
# ccache is used when installed. The suppressions for libraries that were not
# built with the sanitizer live in scripts/sanitizers/, one reason per entry.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=address
case "${1:-}" in
  address|thread) mode=$1; shift ;;
esac
jobs=${SANITIZE_JOBS:-$(nproc)}

bash scripts/setup.sh

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

supp="$root/scripts/sanitizers"
if [ "$mode" = address ]; then
  dir=build-asan
  flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
  # halt_on_error makes any report fail its test; the suppressions name only
  # code outside this repository.
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
  wait_scale=3
else
  dir=build-tsan
  flags="-fsanitize=thread -fno-omit-frame-pointer"
  # die_after_fork=0: a few tests fork a helper (a child Qt application, the
  # file manager stand-in) from a process that already runs threads; the child
  # only starts threads of its own, which the sanitizer otherwise refuses.
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$supp/tsan.supp:print_suppressions=0"
  wait_scale=10
  qt_lib=$(SANITIZE_JOBS=$jobs bash scripts/sanitizers/thread_checked_qt.sh)
fi
# The sanitized code runs several times slower: the tests' waits for children,
# servers and events get as many times longer (tests/support/wait_scale.h).
# What the tests check stays the same.
export TANDRO_TEST_WAIT_SCALE=${TANDRO_TEST_WAIT_SCALE:-$wait_scale}

# -O1 keeps the reports' stacks readable and the build and suite reasonably fast.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
cmake --build "$dir" --parallel "$jobs"

if [ "$mode" = thread ]; then
  # The tests, and the programs they start, load the checked Qt libraries in place of the
  # installed ones.
  export LD_LIBRARY_PATH="$qt_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  # Read whole before searching: grep -q leaving early would end ldd with SIGPIPE, which
  # pipefail takes for a failure.
  loaded=$(ldd "$dir/app/tandro")
  if ! grep -q "$qt_lib/libQt6Core.so" <<<"$loaded" || ! grep -q "$qt_lib/libQt6DBus.so" <<<"$loaded"; then
    echo "The tests would not load the checked Qt libraries from $qt_lib; stopping." >&2
    exit 1
  fi
fi

. scripts/test_sandbox.sh
run_in_test_sandbox ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" "$@"
