#!/usr/bin/env bash
# Runs scripts/setup.sh with apt-get and sudo replaced by recorders:
#  - on this machine (every package installed) two runs call neither of them,
#    which fails whenever the list names a package dpkg never reports as
#    installed (a virtual name, a misspelling);
#  - with dpkg reporting one package missing, apt-get installs exactly that one.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
calls="$work/calls"
: >"$calls"
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 0\n' "$tool" "$calls" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
fail() { echo "FAIL: $*"; echo "calls:"; cat "$calls"; exit 1; }

for run in 1 2; do
  PATH="$work/bin:$PATH" bash "$root/scripts/setup.sh" || fail "setup run $run exited non-zero"
done
[ ! -s "$calls" ] || fail "setup.sh called apt-get or sudo although everything is installed"

# One package reported missing: the update and the install of that package only.
real_dpkg_query=$(command -v dpkg-query)
cat >"$work/bin/dpkg-query" <<SH
#!/bin/sh
for a in "\$@"; do last="\$a"; done
if [ "\$last" = "ninja-build" ]; then echo "unknown ok not-installed"; exit 1; fi
exec "$real_dpkg_query" "\$@"
SH
chmod +x "$work/bin/dpkg-query"
PATH="$work/bin:$PATH" bash "$root/scripts/setup.sh" || fail "setup with a missing package exited non-zero"
grep -q "apt-get update" "$calls" || fail "no apt-get update before installing"
install_line=$(grep "apt-get install" "$calls") || fail "no apt-get install"
case "$install_line" in
  *" ninja-build") ;;
  *) fail "install line names more than the missing package: $install_line" ;;
esac
[ "$(grep -c "apt-get install" "$calls")" -eq 1 ] || fail "more than one install"
echo "PASS"
