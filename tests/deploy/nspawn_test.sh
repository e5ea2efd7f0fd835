#!/usr/bin/env bash
# nspawn_test.sh SOURCE_DIR BUILD_DIR: the Debian package under a real
# systemd. systemd-nspawn boots the Debian 12 root that scripts/setup makes
# (scripts/nspawn-root), read-only with its changes in memory and with a
# network of its own, and apt installs the package there; then, as an
# operator runs them:
#   - installing neither enables nor starts porch; `systemctl enable --now
#     porch` serves the example site;
#   - the serving process: every thread with no new privileges, a seccomp
#     filter and no capability, a dynamic user, a read-only /; Landlock in
#     force: a file created from inside it (by gdb, from the host) in the
#     unit's private /tmp, which the unit would let it write, is refused
#     with EACCES;
#   - N requests give the same N request lines in `journalctl -u porch`,
#     with journald's rate limit lowered so that it would drop most of them
#     but for the unit's own;
#   - killed, porch is started again and serves; with a template that does
#     not parse it stays failed, its panic line in the journal;
#   - an upgrade restarts porch and leaves porch@ instances running;
#   - porch@1 serves on 10.0.0.11 in the namespace porch-netns@1 makes;
#   - porch@1 to porch@3 behind HAProxy with deploy/haproxy.cfg, restarted
#     by rolling-restart under load: no request fails, and the journals of
#     the three hold one line for each request;
#   - purge stops every unit of the package and removes the namespaces.
# A second boot with nspawn's default system-call filter, which refuses
# the Landlock calls, shows that the write check tells Landlock on from
# off: there porch serves without it and the same write succeeds.
#
# The package is BUILD_DIR/deb's when it is newer than every source file
# (deb_test.sh leaves it there), otherwise `make deb` builds it. Exits 77
# (skipped) where nspawn cannot run.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
src=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
root=${PORCH_NSPAWN_ROOT:-/var/cache/porch/nspawn-root}
landlock='landlock_create_ruleset landlock_add_rule landlock_restrict_self'

[ "$(id -u)" = 0 ] || skip "systemd-nspawn boots a container as root only"
for tool in systemd-nspawn nsenter unshare gdb ps python3 dpkg-parsechangelog; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup --deb installs what this test needs)"
done
[ -f "$root/etc/porch-nspawn-root" ] || skip "no Debian root at $root: scripts/setup --deb makes it, as root"
# The Landlock version the kernel offers, or why it does not: 444 is
# landlock_create_ruleset on x86-64, asked for its version (docs/deploy.md's check).
probe='import ctypes, os
r = ctypes.CDLL(None, use_errno=True).syscall(444, None, 0, 1)
print(r if r >= 0 else os.strerror(ctypes.get_errno()))'
abi=$(python3 -c "$probe")
[[ $abi =~ ^[1-9][0-9]*$ ]] || skip "the kernel offers no Landlock to check (landlock_create_ruleset: $abi)"
# The test runs as the first process of a PID namespace of its own, so that
# its containers end with it however it ends (nspawn killed leaves its
# container running).
if [ "${PORCH_NSPAWN_TEST:-}" != inside ]; then
  unshare --pid --fork --mount-proc true 2>/dev/null || skip "a PID namespace cannot be made here"
  PORCH_NSPAWN_TEST=inside exec unshare --pid --fork --kill-child --mount-proc "$0" "$@"
fi

tmp=$(mktemp -d)
containers=()
Cleanup() {
  local c
  for c in "${containers[@]}"; do kill -KILL "${c#*:}" "${c%%:*}" 2>/dev/null || true; done
  for c in "${containers[@]}"; do wait "${c%%:*}" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap Cleanup EXIT
trap 'exit 1' INT TERM
Now() { date +%s.%N; }
Since() { awk -v a="$1" -v b="$(Now)" 'BEGIN { printf "%.1f s", b - a }'; }
start=$(Now)

# The package.
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
deb=$build/deb/porch_${version}_$(dpkg --print-architecture).deb
newer=
if [ -f "$deb" ]; then
  newer=$(cd "$src" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -r sh -c 'find "$@" -maxdepth 0 -newer "$0" -print 2>/dev/null' "$deb" | head -n 1) || true
fi
if [ ! -f "$deb" ] || [ -n "$newer" ]; then
  began=$(Now)
  make -C "$src" deb DEBDIR="$build/deb" >"$tmp/deb.log" 2>&1 || { tail -n 60 "$tmp/deb.log" >&2; fail "make deb"; }
  [ -f "$deb" ] || fail "make deb made no $deb"
  echo "make deb: $(Since "$began")"
fi

Until() {  # SECONDS COMMAND...: runs COMMAND every 20 ms until it succeeds; fails after SECONDS
  local deadline
  deadline=$(awk -v s="$1" -v n="$(Now)" 'BEGIN { printf "%.3f", n + s }')
  shift
  until "$@"; do
    awk -v d="$deadline" -v n="$(Now)" 'BEGIN { exit !(n > d) }' && return 1
    sleep 0.02
  done
}

# Boot NAME [OPTION...]: boots the root as the container NAME, with the
# extra nspawn options; sets init to the PID of its systemd and waits until
# the boot is done.
init=
Boot() {
  local name=$1 began nspawn state
  shift
  began=$(Now)
  systemd-nspawn -D "$root" -M "$name" -q -b --register=no --keep-unit --private-network --volatile=overlay \
    "$@" </dev/null >"$tmp/$name.console" 2>&1 &
  nspawn=$!
  containers+=("$nspawn:")
  Started() {
    init=$(ps -o pid=,comm= --ppid "$nspawn" | awk '$2 == "systemd" { print $1 }') || true
    [ -n "$init" ] || kill -0 "$nspawn" 2>/dev/null || skip "systemd-nspawn cannot boot a container here: $(tail -n 5 "$tmp/$name.console")"
    [ -n "$init" ]
  }
  Until 30 Started || skip "systemd-nspawn started no systemd within 30 s: $(tail -n 5 "$tmp/$name.console")"
  containers[-1]=$nspawn:$init
  Booted() { state=$(In systemctl is-system-running --wait 2>/dev/null) || true; [[ $state =~ ^(running|degraded)$ ]]; }
  Until 30 Booted || fail "$name did not finish booting within 30 s ($state): $(tail -n 20 "$tmp/$name.console")"
  [ "$state" = running ] || echo "$name: booted degraded, failed: $(In systemctl --failed --plain --no-legend)"
  echo "$name: booted in $(Since "$began")"
}
In() { nsenter -t "$init" -a "$@"; }
Show() { In systemctl show -P "$2" "$1"; }  # UNIT PROPERTY
Serves() { In curl -sf -o /dev/null "$1"; }  # URL
Install() {  # [APT OPTION...]
  local began
  began=$(Now)
  In sh -c 'cat >/tmp/porch.deb' <"$deb"
  In apt-get install -y -q "$@" /tmp/porch.deb >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get install"; }
  echo "apt-get install: $(Since "$began")"
}
# The PID on the host of the container's process PID.
HostPid() {
  local ns h
  ns=$(readlink "/proc/$init/ns/pid")
  for h in $(grep -H '^NSpid:' /proc/[0-9]*/status 2>/dev/null | awk -v p="$1" 'NF == 3 && $3 == p {
      split($1, a, "/"); print a[3] }'); do
    [ "$(readlink "/proc/$h/ns/pid")" = "$ns" ] && echo "$h" && return
  done
  fail "no process on the host is $1 of the container"
}
# UNIT: its process tries, by gdb from the host, to create /tmp/landlock-probe
# in the unit's private /tmp, where the unit lets it write. Prints the
# descriptor open() returned and errno, and whether the file is there.
WriteFromInside() {
  local pid out
  pid=$(Show "$1" MainPID)
  out=$(gdb -p "$(HostPid "$pid")" -batch -nx -q -ex 'call (int)open("/tmp/landlock-probe", 0101, 0600)' \
    -ex 'call (int)*(int*)__errno_location()' </dev/null 2>&1) || fail "gdb: $out"
  out=$(sed -n 's/^\$[0-9]* = //p' <<<"$out" | tr '\n' ' ')
  if In test -e "/proc/$pid/root/tmp/landlock-probe"; then echo "${out}created"; else echo "${out}absent"; fi
}

# UNIT: every thread of its process has no new privileges, a seccomp filter
# and no capability, and runs as the unit's dynamic user; / is read-only.
Restricted() {
  local unit=$1 pid threads field uid
  pid=$(Show "$unit" MainPID)
  In sh -c "cat /proc/$pid/task/*/status" >"$tmp/status"
  threads=$(grep -c '^Pid:' "$tmp/status")
  [ "$threads" -gt 1 ] || fail "$unit runs $threads thread(s)"
  for field in 'NoNewPrivs:\t1' 'Seccomp:\t2' 'Cap(Inh|Prm|Eff|Bnd|Amb):\t0{16}'; do
    [ "$(grep -cP "^$field$" "$tmp/status")" = "$(grep -cP "^${field%%:*}:" "$tmp/status")" ] ||
      fail "$unit: not every thread has $field: $(grep -P "^${field%%:*}:" "$tmp/status" | sort | uniq -c)"
  done
  uid=$(Show "$unit" UID)
  [ "$(Show "$unit" DynamicUser)" = yes ] && [ "$uid" -ge 61184 ] && [ "$uid" -le 65519 ] ||
    fail "$unit runs as UID $uid, not a dynamic user"
  [ "$(grep -c "^Uid:	$uid	$uid	$uid	$uid$" "$tmp/status")" = "$threads" ] || fail "$unit: not every thread runs as $uid"
  ! In grep -q "^[^:]*:[^:]*:$uid:" /etc/passwd || fail "$unit's user $uid is in /etc/passwd"
  [[ "$(In awk '$5 == "/" { o = $6 } END { print o }' "/proc/$pid/mountinfo")" == ro,* ]] || fail "$unit's / is not read-only"
  echo "$unit: $threads threads with NoNewPrivs 1, Seccomp 2, no capability, dynamic user $uid, / read-only"
}

# What a transient service in the container gets of Landlock.
LandlockOffered() { In systemd-run --wait --pipe -q python3 -c "$probe"; }

# With nspawn's default filter: porch serves, restricted by seccomp but not
# by Landlock, and says nothing of it.
Boot porch-default
got=$(LandlockOffered)
[ "$got" = "Operation not permitted" ] || fail "under nspawn's default filter a service's landlock_create_ruleset gave '$got'"
Install
In systemctl start porch
Until 5 Serves http://127.0.0.1:5000/ || fail "porch under nspawn's default filter does not serve"
Restricted porch
got=$(WriteFromInside porch)
[[ $got =~ ^[0-9]+\ [0-9]+\ created$ ]] || fail "under nspawn's default filter a write from inside gave '$got', not a descriptor"
! In journalctl -u porch -o cat | grep '"level":' || fail "porch logged a diagnostic under nspawn's default filter"
echo "porch-default: Landlock not in force, a write from inside succeeds (descriptor ${got%% *}), nothing logged"
kill -KILL "$init"

# The rest with the Landlock calls let through.
Boot porch "--system-call-filter=$landlock"
got=$(LandlockOffered)
[ "$got" = "$abi" ] || fail "with the Landlock calls let through, a service's landlock_create_ruleset gave '$got', not $abi"
echo "porch: services are offered Landlock version $got"
# A journal that drops most of porch's lines but for the unit's own limit.
In sh -c 'mkdir -p /etc/systemd/journald.conf.d &&
  printf "[Journal]\nRateLimitIntervalSec=30s\nRateLimitBurst=100\n" >/etc/systemd/journald.conf.d/limit.conf &&
  systemctl restart systemd-journald'
Install
[ "$(In systemctl is-enabled porch)" = disabled ] || fail "installation enabled porch"
[ "$(In systemctl is-active porch)" = inactive ] || fail "installation started porch"

began=$(Now)
In systemctl enable --now porch 2>/dev/null
Until 5 Serves http://127.0.0.1:5000/ || fail "porch.service does not serve: $(In journalctl -u porch -o cat | tail -n 5)"
echo "porch: serving $(Since "$began") after systemctl enable --now"
page=$(In curl -sS http://127.0.0.1:5000/)
grep -q '<title>Welcome to the porch</title>' <<<"$page" || fail "GET / is not the example's home page: ${page:0:300}"
In curl -sS http://127.0.0.1:5000/css/site.css | cmp - "$src/example/css/site.css" ||
  fail "GET /css/site.css is not the example's style sheet"

Restricted porch
got=$(WriteFromInside porch)
[ "$got" = "-1 13 absent" ] || fail "a write from inside porch gave '$got', not -1 and EACCES: Landlock is not in force"
Serves http://127.0.0.1:5000/ || fail "porch stopped serving after the write from inside"
echo "porch: Landlock in force, a write from inside refused with EACCES"

# N requests, N lines in the journal: each of the N URIs, once.
n=5000
began=$(Now)
codes=$(In curl -s -o /dev/null -w '%{http_code}\n' "http://127.0.0.1:5000/?n=[1-$n]" | sort | uniq -c | tr -s ' ')
[ "$codes" = " $n 200" ] || fail "$n requests answered: $codes"
Logged() { [ "$(In journalctl -u porch -o cat | grep -c '"uri":"/?n=')" -ge "$1" ]; }
Until 10 Logged "$n" || true
In journalctl -u porch -o cat | sed -n 's/.*"uri":"\/?n=\([0-9]*\)".*"status":200,.*/\1/p' | sort -n >"$tmp/logged"
diff -q <(seq "$n") "$tmp/logged" >/dev/null ||
  fail "$n requests gave $(wc -l <"$tmp/logged") request lines in the journal, $(sort -u "$tmp/logged" | wc -l) of them different"
echo "journal: $n requests, $n lines, in $(Since "$began")"

# Killed, it comes back.
old=$(Show porch MainPID)
began=$(Now)
In systemctl kill -s KILL porch
Back() { local p; p=$(Show porch MainPID); [ "$p" != 0 ] && [ "$p" != "$old" ] && Serves http://127.0.0.1:5000/; }
Until 10 Back || fail "porch was not started again after SIGKILL: $(Show porch ActiveState)"
[ "$(Show porch NRestarts)" = 1 ] || fail "porch was restarted $(Show porch NRestarts) times after one kill"
echo "porch: serving again $(Since "$began") after SIGKILL"

# porch@1 serves in its own namespace. An upgrade (the same package again)
# restarts porch.service and leaves the instances of porch@ as they are.
In systemctl start porch@1
Until 5 Serves http://10.0.0.11:5000/css/site.css || fail "porch@1 does not serve on 10.0.0.11"
[ "$(In systemctl is-active porch-netns@1)" = active ] || fail "porch-netns@1 is not active with porch@1"
In journalctl -u porch@1 -o cat | grep -q '"remote_ip":"10.0.0.1","host":"10.0.0.11:5000","method":"GET","uri":"/css/site.css"' ||
  fail "porch@1's journal has no line for the request: $(In journalctl -u porch@1 -o cat | tail -n 3)"
Restricted porch@1
echo "porch@1: serving on 10.0.0.11 in porch-netns@1's namespace"
old=$(Show porch MainPID) instance=$(Show porch@1 MainPID)
Install --reinstall
[ "$(Show porch MainPID)" != "$old" ] && [ "$(Show porch ActiveState)" = active ] || fail "the upgrade did not restart porch"
[ "$(Show porch@1 MainPID)" = "$instance" ] || fail "the upgrade restarted porch@1"
Until 5 Serves http://127.0.0.1:5000/ || fail "porch does not serve after the upgrade"

# A template that does not parse: porch fails and stays failed, and the
# journal says why.
In sh -c 'mkdir -p /srv/broken/views /etc/systemd/system/porch.service.d &&
  printf "{{define \"index\"}}<p>{{.Title</p>{{end}}\n" >/srv/broken/views/index.html && chmod -R a+rX /srv/broken &&
  printf "[Service]\nWorkingDirectory=/srv/broken\n" >/etc/systemd/system/porch.service.d/site.conf &&
  systemctl daemon-reload'
began=$(Now)
In systemctl restart porch
Failed() { [ "$(Show porch ActiveState)" = failed ]; }
Until 5 Failed || fail "porch with a broken template is $(Show porch ActiveState)"
failed=$(Since "$began")
sleep 2  # twice RestartSec=
[ "$(Show porch ActiveState) $(Show porch ExecMainStatus) $(Show porch NRestarts)" = "failed 2 0" ] ||
  fail "porch with a broken template: $(Show porch ActiveState), status $(Show porch ExecMainStatus), $(Show porch NRestarts) restarts"
In journalctl -u porch -o cat | grep -q '^panic: template: index.html:1: ' ||
  fail "no panic line in the journal: $(In journalctl -u porch -o cat | tail -n 8)"
echo "porch: failed $failed after the restart with a broken template, its panic line in the journal, still failed 2 s later"
In sh -c 'rm /etc/systemd/system/porch.service.d/site.conf && systemctl daemon-reload && systemctl restart porch'
Until 5 Serves http://127.0.0.1:5000/ || fail "porch does not serve with its site back"

# Three instances behind HAProxy with the shipped configuration, restarted
# one at a time under load by rolling-restart: nothing is lost.
In systemctl start porch@2 porch@3
In cp /usr/share/doc/porch/deploy/haproxy.cfg /etc/haproxy/haproxy.cfg
In systemctl start haproxy
Until 5 Serves http://127.0.0.1/ || fail "HAProxy does not serve"
In sh -c 'cat >/tmp/load.py' <"$src/tests/deploy/load.py"
In python3 -c '
import json, urllib.request
paths = ["/", "/css/site.css", "/images/logo.png"]
json.dump({p: urllib.request.urlopen("http://127.0.0.1" + p).read().decode("latin-1") for p in paths},
          open("/tmp/expected.json", "w"))'
for i in 1 2 3; do pids[i]=$(Show "porch@$i" MainPID); done
In sh -c 'echo $$ >/tmp/load.pid; exec python3 /tmp/load.py 127.0.0.1 80 60 2 4 /tmp/expected.json' >"$tmp/load.json" &
load=$!
sleep 1
began=$(Now)
In /usr/lib/porch/rolling-restart >"$tmp/rolling.log" 2>&1 || { cat "$tmp/rolling.log" >&2; fail "rolling-restart"; }
rolled=$(Since "$began")
sleep 1
In sh -c 'kill -USR1 "$(cat /tmp/load.pid)"'
wait "$load" || fail "load.py failed"
for i in 1 2 3; do
  [ "$(Show "porch@$i" MainPID)" != "${pids[i]}" ] || fail "rolling-restart did not restart porch@$i"
done
read -r sent good failures < <(python3 -c 'import json, sys; r = json.load(sys.stdin)
print(r["sent"], r["good"], len(r["failures"]))' <"$tmp/load.json")
[ "$failures" = 0 ] && [ "$sent" = "$good" ] || fail "under rolling-restart $failures of $sent requests failed: $(head -c 600 "$tmp/load.json")"
[ "$sent" -ge 500 ] || fail "the load sent only $sent requests"
lines=0
LoadLines() {
  local i
  lines=0
  for i in 1 2 3; do lines=$((lines + $(In journalctl -u "porch@$i" -o cat | grep -c '"user_agent":"porch-load"'))); done
  [ "$lines" = "$1" ]
}
Until 10 LoadLines "$sent" || fail "the journals of porch@1 to porch@3 hold $lines lines for the $sent requests"
echo "rolling-restart: three instances restarted in $rolled under load, $sent requests, none failed, $sent lines in their journals"
sed -n 's/^\(porch[0-9]\): .*\(out of rotation for .*\)/  \1 \2/p' "$tmp/rolling.log"

# Purge stops everything of the package.
In apt-get purge -y -q porch >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get purge"; }
left=$(In systemctl list-units --all --plain --no-legend 'porch*' | awk '$3 != "inactive"')
[ -z "$left" ] || fail "after purge: $left"
! In sh -c 'grep -lx porch /proc/[0-9]*/comm' >/dev/null 2>&1 || fail "porch still runs after purge"
[ -z "$(In ls /run/netns)" ] && ! In ip link show porch0 >/dev/null 2>&1 || fail "purge left the namespaces or the bridge"
echo "purge: every unit stopped, the namespaces removed"
echo "nspawn: every check passed in $(Since "$start")"
