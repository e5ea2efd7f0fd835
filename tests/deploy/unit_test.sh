#!/usr/bin/env bash
# unit_test.sh SOURCE_DIR PORCH_BINARY: the systemd unit, installed under a
# temporary PREFIX so that its ExecStart= and its manual page exist, passes
# `systemd-analyze verify`, and `systemd-analyze security` finds it well
# confined. Exits 77 (skipped) when systemd-analyze is missing.
set -euo pipefail
src=$1 bin=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
make -s -C "$src" install PREFIX="$tmp" BIN="$bin"
unit=$tmp/lib/systemd/system/porch.service

man=--man=yes
command -v man >/dev/null || man=--man=no  # the Documentation= check runs man(1)
# verify exits 0 on unknown keys and bad values too, but names them.
if ! out=$(MANPATH=$tmp/share/man systemd-analyze verify "$man" "$unit" 2>&1) || [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify: $out" >&2
  exit 1
fi

# An exposure level above 2 ("OK" ends at 4.9) means hardening was lost.
systemd-analyze security --offline=true --threshold=20 --no-pager "$unit" | tail -n 1
