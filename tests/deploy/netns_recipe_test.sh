#!/usr/bin/env bash
# netns_recipe_test.sh SOURCE_DIR PORCH_BINARY: the shipped files for several
# instances in network namespaces on one host work as installed.
#
# Installed into a staging directory, the commands of porch-netns@.service
# (ExecStart=, ExecStop=, for instances 1 to 3) make and remove the
# namespaces; porch is started as porch@.service would start it (its
# ExecStart= in its WorkingDirectory=, in the namespace of its
# NetworkNamespacePath=), and each instance answers from the host's side at
# the address deploy/haproxy.cfg lists for it. Also: a second `add` of an
# instance (its oneshot run again) leaves one namespace and one port, the
# host has one route for the instances' /24, and removing instances leaves
# the others serving and, with the last, nothing behind (no lock file
# either). Then `add` where it cannot make an instance the host reaches: an
# address that is not a /24's, a bridge left in another state, another /24
# beside running instances, the /24 taken by another interface, a step that
# fails; each is refused, or repaired, and leaves nothing half-made. An
# instance made again right after the host reached it is reached again;
# adds and dels in parallel leave every instance reached, then nothing;
# and a purge of the package removes the lock.
#
# The whole test runs in a network namespace and a mount namespace of its
# own, with a tmpfs on /run, so that the bridge, the namespaces and their
# names under /run/netns exist only there: the "host" is that namespace.
# Exits 77 (skipped) when those namespaces cannot be made.
set -euo pipefail
src=$1 bin=$2
if [ -z "${PORCH_NETNS_SCRATCH:-}" ]; then
  for tool in unshare nsenter ip flock curl; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
  done
  if ! why=$(unshare --net --mount true 2>&1); then
    echo "SKIPPED: network and mount namespaces cannot be made here ($why)"
    exit 77
  fi
  exec unshare --net --mount --propagation private env PORCH_NETNS_SCRATCH=1 "$0" "$@"
fi

mount -t tmpfs tmpfs /run
ip link set lo up
tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$tmp/root" cmake --install "$(dirname "$bin")" --prefix /usr/local >/dev/null
units=$tmp/root/usr/local/lib/systemd/system
# The value of a unit's KEY= for instance N, the installed paths moved to
# the staging directory.
value() {
  local v
  v=$(sed -n "s|^$2=||p" "$units/$1")
  [ -n "$v" ] || fail "$1 has no $2="
  v=${v//%i/$3}
  echo "${v//\/usr\/local\//$tmp/root/usr/local/}"
}
up() { $(value porch-netns@.service ExecStart "$1"); }
down() { $(value porch-netns@.service ExecStop "$1"); }
ports() { ip -o link show master porch0 | awk -F': ' '{sub(/@.*/, "", $2); print $2}' | LC_ALL=C sort | xargs; }
# Asks the instance at an address for the home page; prints the status and
# the body's checksum.
ask() { curl -sS --max-time 5 -o "$tmp/body" -w '%{http_code}' "http://$1/" && echo " $(cksum <"$tmp/body")"; }

servers=($(awk '$1 == "server" { print $3 }' "$src/deploy/haproxy.cfg"))
[ ${#servers[@]} -eq 3 ] || fail "deploy/haproxy.cfg lists ${#servers[@]} servers, not 3"

for n in 1 2 3; do up "$n"; done
up 2  # again, as after a crash before it was stopped
[ "$(ports)" = "porch1 porch2 porch3" ] || fail "the bridge's ports are $(ports)"
[ "$(ip netns list | awk '{print $1}' | LC_ALL=C sort | xargs)" = "porch1 porch2 porch3" ] ||
  fail "the namespaces are $(ip netns list | xargs)"
routes=$(ip -4 route show 10.0.0.0/24)
[ "$(echo "$routes" | wc -l)" -eq 1 ] && [[ $routes == *"dev porch0 "* ]] ||
  fail "the host's routes to the instances are: $routes"

# Instances 1 and 2 as their units start them, 3 as docs/deploy.md does by
# hand (as nobody, who can read the staged files).
chmod 0755 "$tmp"
for n in 1 2 3; do
  ns=$(value porch@.service NetworkNamespacePath "$n")
  [ -z "$(nsenter --net="$ns" ip route show default)" ] || fail "porch$n's namespace has a default route"
  if [ "$n" -lt 3 ]; then
    (cd "$(value porch@.service WorkingDirectory "$n")" &&
      exec nsenter --net="$ns" $(value porch@.service ExecStart "$n")) >"$tmp/porch$n.log" 2>&1 &
  else
    PATH=$tmp/root/usr/local/bin:$PATH ip netns exec porch3 runuser -u nobody -- \
      sh -c "cd $tmp/root/usr/local/share/porch/example && exec porch" >"$tmp/porch$n.log" 2>&1 &
  fi
  pids+=($!)
done
for n in 1 2 3; do
  for _ in $(seq 100); do grep -q 'http server started' "$tmp/porch$n.log" && break; sleep 0.1; done
  grep -q 'http server started' "$tmp/porch$n.log" || fail "porch$n did not start: $(cat "$tmp/porch$n.log")"
done

home=$(ask "${servers[0]}")
[[ $home == "200 "* ]] || fail "${servers[0]} answered $home"
for n in 1 2 3; do
  got=$(ask "${servers[n - 1]}")
  [ "$got" = "$home" ] || fail "${servers[n - 1]} answered $got, ${servers[0]} $home"
done
# Each address is its own instance's, reached from the bridge's address.
for n in 1 2 3; do
  lines=$(grep -c '"remote_ip":"10.0.0.1","host":"'"${servers[n - 1]}"'","method":"GET","uri":"/"' "$tmp/porch$n.log" || true)
  [ "$lines" -eq $((n == 1 ? 2 : 1)) ] || fail "porch$n logged $lines requests from the bridge for ${servers[n - 1]}"
done

kill "${pids[1]}" && wait "${pids[1]}" || true
down 2
[ "$(ports)" = "porch1 porch3" ] || fail "with porch2 removed, the bridge's ports are $(ports)"
[ ! -e /run/netns/porch2 ] || fail "porch2's namespace is left"
for n in 1 3; do
  [ "$(ask "${servers[n - 1]}")" = "$home" ] || fail "porch$n does not answer once porch2 is removed"
done
down 2  # again: nothing there, no error

for n in 1 3; do kill "${pids[n - 1]}" && wait "${pids[n - 1]}" || true; down "$n"; done
left=$(ip -o link show | awk -F': ' '{print $2}' | xargs)
[ "$left" = "lo" ] || fail "links left after the last instance: $left"
[ -z "$(ip netns list)" ] || fail "namespaces left: $(ip netns list | xargs)"
[ ! -e /run/porch-netns.lock ] || fail "/run/porch-netns.lock is left after the last instance"
echo "three instances in namespaces made by porch-netns, reached at ${servers[*]} through the bridge"

# What `add` does when it cannot make a reachable instance, run as the
# unit runs it: each case starts from a clean host and must end with
# nothing of the failed instance left, and `add` exits 0 only for an
# instance the host reaches.
netns=$(value porch-netns@.service ExecStart 1)
netns=${netns% add 1}
# The host reaches ADDRESS: a connection to its port 5000 is answered,
# refused since nothing listens there.
reaches() { out=$(timeout 3 bash -c ": </dev/tcp/$1/5000" 2>&1) || [[ $out == *"Connection refused"* ]]; }
# What is there: the links, the namespaces, the bridge's IPv4 addresses and
# state, and whether the lock file is.
state() {
  echo "links: $(ip -o link show | awk -F': ' '{sub(/@.*/, "", $2); print $2}' | LC_ALL=C sort | xargs);" \
    "namespaces: $(ip netns list | awk '{print $1}' | LC_ALL=C sort | xargs);" \
    "porch0: $(ip -4 -o addr show dev porch0 2>/dev/null | awk '{print $4}' | xargs)" \
    "$(ip -o link show dev porch0 2>/dev/null | grep -o 'state [A-Z]*');" \
    "lock: $([ -e /run/porch-netns.lock ] && echo yes || echo no)"
}
clean="links: lo; namespaces: ; porch0:  ; lock: no"
[ "$(state)" = "$clean" ] || fail "not clean before the cases: $(state)"
one="links: lo porch0 porch1; namespaces: porch1; porch0: 10.0.0.1/24 state UP; lock: yes"
# ADDS EXPECTED_STATUS CASE: runs `porch-netns add` with the environment
# and arguments given; its status must be EXPECTED_STATUS (0, or not 0).
adds() {
  local want=$1 what=$2 status=0
  shift 2
  env "$@" >"$tmp/add.out" 2>&1 || status=$?
  if [ "$want" = 0 ] && [ "$status" != 0 ]; then fail "$what: add exited $status: $(cat "$tmp/add.out")"; fi
  if [ "$want" != 0 ] && [ "$status" = 0 ]; then fail "$what: add exited 0: $(cat "$tmp/add.out")"; fi
  if [ "$want" != 0 ] && ! grep -q '^porch-netns: ' "$tmp/add.out"; then
    fail "$what: add says no reason: $(cat "$tmp/add.out")"
  fi
  return 0
}

# An address that is not the first three numbers of a unicast /24 is
# refused before anything is made; then `add` with the default works.
for bad in 300.1.2 10.0.256 10.0 10.0.0.0 010.0.0 10..0 '10.0.0 ' 10.0.0/24 0.1.2 127.0.0 224.0.0 a.b.c; do
  status=0
  env PORCH_NET="$bad" "$netns" add 1 >"$tmp/add.out" 2>&1 || status=$?
  [ "$status" = 2 ] && grep -qF "PORCH_NET=$bad is not" "$tmp/add.out" ||
    fail "PORCH_NET='$bad': add exited $status: $(cat "$tmp/add.out")"
  [ "$(state)" = "$clean" ] || fail "PORCH_NET='$bad' left: $(state)"
done
adds 0 "after the refused addresses" "$netns" add 1
[ "$(state)" = "$one" ] || fail "add 1 after the refused addresses made: $(state)"
reaches 10.0.0.11 || fail "10.0.0.11 is out of the host's reach after add 1"
"$netns" del 1
[ "$(state)" = "$clean" ] || fail "del 1 left: $(state)"

# A bridge left without an instance, in any state, is brought to the one
# the instances need.
for setup in "down, no address" "up, 10.9.8.1/24" "down, 10.0.0.1/24 and 10.9.8.1/24" "up, 10.0.0.1/24"; do
  ip link add name porch0 type bridge
  [[ $setup == up* ]] && ip link set dev porch0 up
  for a in $(grep -o '[0-9.]*/24' <<<"$setup"); do ip addr add "$a" dev porch0; done
  adds 0 "a bridge $setup" "$netns" add 1
  [ "$(state)" = "$one" ] || fail "add 1 with a bridge $setup made: $(state)"
  reaches 10.0.0.11 || fail "with a bridge $setup, 10.0.0.11 is out of the host's reach after add 1"
  "$netns" del 1
  [ "$(state)" = "$clean" ] || fail "del 1 left: $(state)"
done

# Another /24 while instances are on the bridge is refused, with the one
# in use named; the instance re-made alone moves the bridge to the new one.
"$netns" add 1
adds 1 "another /24 beside porch1" PORCH_NET=10.9.8 "$netns" add 2
grep -q 'porch0 has 10.0.0.1/24 .*(porch1).*PORCH_NET=10.0.0' "$tmp/add.out" ||
  fail "another /24: add says: $(cat "$tmp/add.out")"
[ "$(state)" = "$one" ] || fail "the refused add 2 left: $(state)"
reaches 10.0.0.11 || fail "porch1 is out of reach after the refused add 2"
adds 0 "porch1 alone in another /24" PORCH_NET=10.9.8 "$netns" add 1
[ "$(state)" = "${one//10.0.0/10.9.8}" ] || fail "add 1 in 10.9.8 made: $(state)"
reaches 10.9.8.11 || fail "10.9.8.11 is out of the host's reach"
"$netns" del 1

# The /24 taken by another interface of the host: the instance would not be
# reached through the bridge.
ip link add name other0 type veth peer name other1
ip addr add 10.0.0.5/24 dev other0
ip link set dev other0 up && ip link set dev other1 up
adds 1 "10.0.0.0/24 on another interface" "$netns" add 1
grep -q 'in use on this host' "$tmp/add.out" || fail "10.0.0.0/24 elsewhere: add says: $(cat "$tmp/add.out")"
[ "$(state)" = "${clean/lo;/lo other0 other1;}" ] || fail "the refused add 1 left: $(state)"
ip link del dev other0

# A step of `add` that fails (an ip that refuses it) leaves nothing of the
# instance, beside another instance or alone.
mkdir "$tmp/fake"
printf '#!/bin/sh\ncase " $* " in *" $FAIL "*) echo "ip: refused by the test" >&2; exit 1 ;; esac\nexec %s "$@"\n' \
  "$(command -v ip)" >"$tmp/fake/ip"
chmod 0755 "$tmp/fake/ip"
"$netns" add 1
for step in "netns add porch2" "type veth" "dev porch2 master porch0" "addr add 10.0.0.12/24" \
  "-n porch2 link set dev eth0 up" "-n porch2 link set dev lo up"; do
  adds 1 "ip failing at '$step'" PATH="$tmp/fake:$PATH" FAIL="$step" "$netns" add 2
  [ "$(state)" = "$one" ] || fail "add 2 failing at '$step' left: $(state)"
  reaches 10.0.0.11 || fail "porch1 is out of reach after add 2 failed at '$step'"
done
"$netns" del 1
for step in "link add name porch0" "addr add 10.0.0.1/24" "netns add porch1" "type veth" "-n porch1 link set dev eth0 up"; do
  adds 1 "ip failing at '$step'" PATH="$tmp/fake:$PATH" FAIL="$step" "$netns" add 1
  [ "$(state)" = "$clean" ] || fail "add 1 failing at '$step' left: $(state)"
done

# Made again right after the host reached it (porch-netns@2 restarted while
# the balancer checks it): the host's entry for the old eth0's hardware
# address must not keep the new one out of reach.
"$netns" add 1 && "$netns" add 2
reaches 10.0.0.12 || fail "10.0.0.12 is out of reach after add 2"
adds 0 "porch2 made again once reached" "$netns" add 2
reaches 10.0.0.12 || fail "10.0.0.12 is out of reach after add 2 again"
"$netns" del 1 && "$netns" del 2
[ "$(state)" = "$clean" ] || fail "the dels left: $(state)"

# Made and removed in parallel, as at boot and shutdown, while the lock file
# comes and goes with the bridge: each round ends with every instance
# reached, then with nothing left.
three="links: lo porch0 porch1 porch2 porch3; namespaces: porch1 porch2 porch3; porch0: 10.0.0.1/24 state UP; lock: yes"
for round in 1 2 3; do
  for n in 1 2 3; do "$netns" add "$n" >"$tmp/add$n.out" 2>&1 & done
  wait
  [ "$(state)" = "$three" ] || fail "round $round of parallel adds made: $(state) ($(cat "$tmp"/add?.out))"
  for n in 1 2 3; do reaches "10.0.0.1$n" || fail "round $round: 10.0.0.1$n is out of reach"; done
  for n in 1 2 3; do "$netns" del "$n" & done
  wait
  [ "$(state)" = "$clean" ] || fail "round $round of parallel dels left: $(state)"
  # One removes the bridge and the lock while others wait on it.
  "$netns" add 1
  "$netns" del 1 & for n in 2 3; do "$netns" add "$n" & done
  wait
  [ "$(state)" = "${three/porch1 porch2 porch3; namespaces: porch1/porch2 porch3; namespaces:}" ] ||
    fail "round $round: del 1 beside add 2 and 3 made: $(state)"
  for n in 2 3; do reaches "10.0.0.1$n" || fail "round $round: 10.0.0.1$n is out of reach"; done
  "$netns" del 2 & "$netns" del 3 & wait
  [ "$(state)" = "$clean" ] || fail "round $round: the dels left: $(state)"
done

# Purging the package removes the lock that instances made by hand keep.
"$netns" add 1
sh "$src/debian/porch.postrm" remove
[ -e /run/porch-netns.lock ] || fail "removing the package (not purging) took the lock of a running instance"
sh "$src/debian/porch.postrm" purge
[ ! -e /run/porch-netns.lock ] || fail "purging the package leaves /run/porch-netns.lock"
"$netns" del 1
[ "$(state)" = "$clean" ] || fail "del 1 left: $(state)"
echo "porch-netns add: refused addresses, stale bridges, another /24, a taken /24 and failing steps leave nothing half-made"
