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
# the others serving and, with the last, nothing behind.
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
echo "three instances in namespaces made by porch-netns, reached at ${servers[*]} through the bridge"
