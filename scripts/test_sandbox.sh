# Sourced by scripts/test.sh and scripts/sanitize.sh: the sandbox every test
# runs in. A throw-away home with its XDG folders and a private runtime folder
# (all removed when the sourcing script exits), Qt drawing offscreen, and
# `run_in_test_sandbox`, which runs a command on a private D-Bus session bus,
# so nothing of the user's own configuration or desktop is touched.
test_sandbox=$(mktemp -d)
trap 'rm -rf "$test_sandbox"' EXIT
mkdir -p "$test_sandbox/home" "$test_sandbox/runtime"
chmod 700 "$test_sandbox/runtime"
export HOME="$test_sandbox/home"
export XDG_RUNTIME_DIR="$test_sandbox/runtime"
export XDG_CONFIG_HOME="$test_sandbox/home/.config"
export XDG_DATA_HOME="$test_sandbox/home/.local/share"
export QT_QPA_PLATFORM=offscreen

run_in_test_sandbox() {
  dbus-run-session -- "$@"
}
