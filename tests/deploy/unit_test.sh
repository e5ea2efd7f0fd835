#!/usr/bin/env bash
# unit_test.sh SOURCE_DIR BUILD_DIR: the systemd units, as CMake's install
# rules write them, pass `systemd-analyze verify`: installed under a
# temporary prefix, where the programs they start and the manual page they
# name exist, and verified there (the template units as instance 1), with
# any message a failure, since `verify` exits 0 on unknown keys and bad
# values but names them. In the source tree, `systemd-analyze verify
# deploy/porch.service` would fail on the program and the manual page not
# being in place yet. And `systemd-analyze security` finds porch.service and
# porch@.service well confined. porch@.service is porch.service with only
# the lines of an instance in a namespace added or changed, so that the two
# cannot drift.
# Exits 77 (skipped) when systemd-analyze is missing.
set -euo pipefail
src=$1 build=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR= cmake --install "$build" --prefix "$tmp" >/dev/null
units=(porch.service porch@1.service porch-netns@1.service)
man=--man=yes
command -v man >/dev/null || man=--man=no
status=0
out=$(SYSTEMD_UNIT_PATH="$tmp/lib/systemd/system:" MANPATH="$tmp/share/man" \
  systemd-analyze verify "$man" "${units[@]}" 2>&1) || status=$?
[ "$status" = 0 ] && [ -z "$out" ] || fail "systemd-analyze verify (exit $status): $out"
echo "${units[*]} verified as installed"

# The settings of porch@.service that porch.service lacks or sets otherwise.
settings() { grep -v '^#' "$src/deploy/$1" | grep -v -E '^(Description|BindsTo|After|NetworkNamespacePath|SyslogIdentifier)='; }
diff -u <(settings porch.service) <(settings porch@.service) ||
  fail "porch@.service differs from porch.service in more than the instance's lines"
grep -qx 'NetworkNamespacePath=/run/netns/porch%i' "$src/deploy/porch@.service" ||
  fail "porch@.service does not run in /run/netns/porch%i"
grep -qx 'BindsTo=porch-netns@%i.service' "$src/deploy/porch@.service" &&
  grep -qx 'After=network.target porch-netns@%i.service' "$src/deploy/porch@.service" ||
  fail "porch@.service does not start after its namespace, bound to it"

# An exposure level above 2 ("OK" ends at 4.9) means hardening was lost.
for unit in porch.service porch@1.service; do
  SYSTEMD_UNIT_PATH="$tmp/lib/systemd/system:" \
    systemd-analyze security --offline=true --threshold=20 --no-pager "$unit" | tail -n 1
done
