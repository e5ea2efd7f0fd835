#!/usr/bin/env bash
# setup_test.sh SOURCE_DIR: scripts/setup installs what each target needs
# and no more (its --list prints that). make deb gets the package build's
# tools and Build-Depends, without the browser, the balancer, the debugger
# or the benchmark library; a plain build gets no test tools; make test gets
# every package of every group but those of make fuzz and make bench, so a
# package added to any group its tests use is installed by it; and no
# package lies in a group that no target installs.
set -euo pipefail
src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
List() { "$src/scripts/setup" --list "$@" | LC_ALL=C sort -u; }
Lacks() {  # LIST PACKAGE...: the packages of LIST among PACKAGE...
  local list=$1 p
  shift
  for p in "$@"; do if grep -qx -- "$p" <<<"$list"; then echo "$p"; fi; done
}

build=$(List) check=$(List --check) test=$(List --test) deb=$(List --deb) all=$(List --all)

got=$(Lacks "$deb" chromium haproxy gdb libbenchmark-dev)
[ -z "$got" ] || fail "scripts/setup --deb installs $(echo $got), which make deb does not use"
names() { tr ',' '\n' | sed -e 's/[[(<].*//' -e 's/[[:space:]]//g' | grep -v -e '^$' -e '^debhelper-compat$'; }
bd=$(sed -n '/^Build-Depends:/,/^[^[:space:]#]/{/^#/d;/^Build-Depends:/{s/^Build-Depends://;p;d};/^[[:space:]]/p}' \
  "$src/debian/control" | names)
missing=$(comm -23 <(printf '%s\ndebhelper\nlintian\n' "$bd" | LC_ALL=C sort -u) <(echo "$deb"))
[ -z "$missing" ] || fail "scripts/setup --deb does not install $(echo $missing), which make deb and its test need"

got=$(Lacks "$build" chromium haproxy gdb curl)
[ -z "$got" ] || fail "scripts/setup installs $(echo $got) for a build, which only tests use"
[ -n "$(Lacks "$build" libbenchmark-dev)" ] || fail "scripts/setup does not install libbenchmark-dev for the release build"

# What each narrower target needs, make test needs too.
for pair in "build:$build" "check:$check" "deb:$deb"; do
  extra=$(comm -23 <(echo "${pair#*:}") <(echo "$test"))
  [ -z "$extra" ] || fail "scripts/setup --test lacks $(echo $extra) of the target ${pair%%:*}"
done

# Every package of the script's groups, by group: "group package" a line.
groups=$(sed -nE 's/^([a-z0-9_]+)\+?=\(([^)]*)\).*/\1 \2/p' "$src/scripts/setup")
[ -n "$groups" ] || fail "no package groups found in scripts/setup"
n=0
while read -r group packages; do
  for p in $packages; do
    n=$((n + 1))
    grep -qx -- "$p" <<<"$all" || fail "$p (group $group) is installed by no target of scripts/setup"
    case $group in fuzz | bench) continue ;; esac
    grep -qx -- "$p" <<<"$test" || fail "$p (group $group) is not installed for make test"
  done
done <<<"$groups"

status=0
"$src/scripts/setup" --list --no-such-target >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "scripts/setup with an unknown option exited $status, not 2"
echo "scripts/setup: $n packages in groups, each installed by the targets that need it"
