#!/usr/bin/env bash
# deb_test.sh SOURCE_DIR BUILD_DIR: `make deb` builds the Debian package into
# BUILD_DIR/deb and lintian reports nothing on it. dpkg then installs it into
# a throwaway root: the machine's root file system under an overlay whose
# changes stay in memory, in a mount and network namespace of the test's own,
# so that nothing reaches the machine. There the package holds what
# `make install` puts in place for Debian's layout and Debian's own files;
# its units pass `systemd-analyze verify`; its maintainer scripts neither
# enable nor start porch, restart it on upgrade and stop it on removal
# (stand-ins for systemctl and deb-systemd-invoke record what they ask and
# run nothing); the binary serves the example site as an unprivileged user
# and names its functions in a stack trace; removal and purge leave nothing
# behind. Every path of porch's that a text of the package names (its
# documents, manual page, units) is a file of the package, and its README
# names no source file the package does not ship. `make deb` runs the jobs
# DEB_BUILD_OPTIONS=parallel=N asks for, and as many as there are processors
# without it. Also: Build-Depends names what scripts/setup installs to
# compile, and the package's version is the project's. Exits 77 (skipped)
# where it cannot run.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
. "$(dirname "$0")/installed_docs.sh"

# The files of `make install` with Debian's layout, as the package must hold
# them, relative to the root ("./usr/bin/porch"): the manual pages
# compressed, and Debian's own files beside the documents.
ExpectedFiles() {  # STAGE_DIR
  (cd "$1" && find . ! -type d) | sed -e 's|^\./usr/share/man/.*|&.gz|'
  printf '%s\n' ./usr/share/doc/porch/{copyright,changelog.Debian.gz,README.Debian} \
    ./usr/share/lintian/overrides/porch
}

# The files and links the package holds, "./usr/bin/porch" and so on.
PackageFiles() {  # DEB
  dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { print $6 }'
}

# Everything in the overlay's upper layer, one path a line, that is not a
# directory of the machine's own (copied up when something was written in
# it): files made, changed or deleted (whiteouts), directories made. dpkg's
# database and log and man-db's index are the package manager's bookkeeping.
Changes() {  # UPPER_DIR
  (cd "$1" && find . -mindepth 1 \( -path ./var/lib/dpkg -o -path ./var/log/dpkg.log -o -path ./var/cache/man \) \
    -prune -o -print) | while read -r p; do
    [ -d "$1/$p" ] && [ ! -L "$1/$p" ] && [ -d "/$p" ] && continue
    echo "$p"
  done | LC_ALL=C sort
}

# The part in the namespaces: ROOT_TMP DEB SOURCE_DIR STAGE_DIR.
InNamespaces() {
  local tmp=$1 deb=$2 src=$3 stage=$4
  ip link set lo up
  local t=$tmp/ns
  mkdir "$t" && mount -t tmpfs -o mode=0700 porch-deb-test "$t"
  mkdir "$t/upper" "$t/work" "$t/root" "$t/fake"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$t/upper,workdir=$t/work" "$t/root" ||
    skip "an overlay of the root file system cannot be mounted here"
  local root=$t/root
  mount --rbind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  mount -t tmpfs tmpfs "$root/run"
  mount -t tmpfs tmpfs "$root/tmp"
  # The maintainer scripts believe systemd runs, and talk to the stand-in.
  mkdir -p "$root/run/systemd/system"
  printf '#!/bin/sh\necho "${0##*/} $*" >>/run/porch-test-calls\n' >"$t/fake/record"
  chmod 0755 "$t/fake/record"
  local tool
  for tool in /usr/bin/systemctl /usr/bin/deb-systemd-invoke; do
    [ -e "$root$tool" ] || skip "$tool is missing (Debian packages systemd, init-system-helpers)"
    mount --bind "$t/fake/record" "$root$tool"
  done
  local calls=$root/run/porch-test-calls
  Calls() { if [ -f "$calls" ]; then cat "$calls"; rm -f "$calls"; fi; }
  Status() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' porch 2>/dev/null || echo none; }

  [ "$(Status)" = none ] || skip "porch is installed on this machine; the test installs it afresh"
  Changes "$t/upper" >"$t/before"

  dpkg --root="$root" -i "$deb" >"$t/dpkg.log" 2>&1 || { cat "$t/dpkg.log" >&2; fail "dpkg -i"; }
  [ "$(Status)" = "install ok installed" ] || fail "after dpkg -i porch is '$(Status)'"
  local got
  got=$(Calls)
  [ "$got" = "systemctl --system daemon-reload" ] || fail "installation asked systemd: $got"
  ! ls "$root"/etc/systemd/system/*/porch* >/dev/null 2>&1 || fail "installation enabled a unit"

  # The installed files: what the install test expects of `make install`.
  ExpectedFiles "$stage" | LC_ALL=C sort >"$t/want"
  PackageFiles "$deb" | LC_ALL=C sort >"$t/listed"
  diff -u "$t/want" "$t/listed" || fail "the package holds other files than make install puts in place"
  (cd "$root" && while read -r p; do if [ -e "$p" ]; then echo "$p"; fi; done <"$t/want") >"$t/present"
  diff -u "$t/want" "$t/present" || fail "files of the package are missing after installation"
  # Byte for byte as make install writes them, so the documents' links hold
  # as they do there (the install test checks them) and nothing is compressed.
  local f
  while read -r f; do
    case $f in
      ./usr/bin/porch) ;;  # stripped
      ./usr/share/man/*) cmp <(zcat "$root/$f.gz") "$stage/$f" || fail "$f differs from make install's" ;;
      *) cmp "$root/$f" "$stage/$f" || fail "$f differs from make install's" ;;
    esac
  done < <(cd "$stage" && find . -type f)
  while read -r f; do
    cmp "$src/$f" "$root/usr/share/porch/$f" || fail "$f of the example site differs"
  done < <(cd "$src" && find example/views example/images example/css -type f)
  [ "$(stat -c %a "$root/usr/bin/porch")" = 755 ] || fail "/usr/bin/porch is not mode 755"
  # The units, where they are installed; a template as its instance 1.
  local units unit out
  units=$(PackageFiles "$deb" | sed -En 's#^\./lib/systemd/system/([^/]+\.(service|socket|target|timer|path))$#\1#p' | sed 's/@\./@1./')
  [ -n "$units" ] || fail "the package holds no unit"
  for unit in $units; do
    if ! out=$(chroot "$root" systemd-analyze verify --man=yes "$unit" 2>&1) || [ -n "$out" ]; then
      fail "systemd-analyze verify $unit: $out"
    fi
  done

  # Each library the binary names comes from a package that Depends names.
  local depends soname lib pkg
  depends=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Depends}' porch)
  for soname in $(objdump -p "$root/usr/bin/porch" | awk '$1 == "NEEDED" { print $2 }'); do
    lib=$(chroot "$root" ldd /usr/bin/porch | awk -v n="$soname" '$1 == n && $2 == "=>" { print $3 }')
    [ -n "$lib" ] || fail "ldd does not find $soname"
    pkg=$(chroot "$root" dpkg -S "$lib" 2>/dev/null || chroot "$root" dpkg -S "$(chroot "$root" realpath "$lib")" 2>/dev/null) ||
      fail "no package holds $lib"
    pkg=${pkg%%:*}
    [[ ", $depends," == *", $pkg "* ]] || fail "Depends ($depends) does not name $pkg, which holds $lib"
  done

  # The installed binary serves the example site as a user that owns nothing.
  chroot --userspec=65534:65534 "$root" /bin/sh -c 'cd /usr/share/porch/example && exec /usr/bin/porch' \
    >"$t/porch.out" 2>"$t/porch.err" &
  local pid=$! i
  for i in $(seq 100); do
    grep -q 'http server started' "$t/porch.out" && break
    kill -0 "$pid" 2>/dev/null || { cat "$t/porch.out" "$t/porch.err" >&2; fail "porch ended at start-up"; }
    sleep 0.1
  done
  grep -q 'http server started' "$t/porch.out" || { kill "$pid"; fail "porch did not start within 10 s"; }
  local page css
  page=$(curl -sS -o "$t/page" -w '%{http_code} %{content_type}' http://127.0.0.1:5000/) || true
  css=$(curl -sS -o "$t/css" -w '%{http_code} %{content_type}' http://127.0.0.1:5000/css/site.css) || true
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  [ "$page" = "200 text/html; charset=UTF-8" ] || fail "GET / answered '$page'"
  grep -q '<title>Welcome to the porch</title>' "$t/page" || fail "GET / is not the example's home page: $(head -c 300 "$t/page")"
  grep -q 'href="/css/site.css"' "$t/page" || fail "the home page does not link its style sheet"
  [ "$css" = "200 text/css; charset=utf-8" ] || fail "GET /css/site.css answered '$css'"
  cmp "$t/css" "$src/example/css/site.css" || fail "GET /css/site.css is not the example's style sheet"
  grep -q '"method":"GET","uri":"/css/site.css".*"status":200' "$t/porch.out" || fail "no log line for the style sheet"

  # Started where there are no templates, it names its functions in the trace.
  local status=0
  chroot --userspec=65534:65534 "$root" /bin/sh -c 'cd /tmp && exec /usr/bin/porch' >/dev/null 2>"$t/trace" || status=$?
  [ "$status" = 2 ] || fail "porch without templates exited $status, not 2"
  grep -q '^  #0 porch::NewTemplates()' "$t/trace" || fail "the trace does not name the functions: $(cat "$t/trace")"

  # An upgrade (the same version again) restarts porch only if it runs.
  Calls >/dev/null
  dpkg --root="$root" -i "$deb" >"$t/dpkg.log" 2>&1 || { cat "$t/dpkg.log" >&2; fail "dpkg -i, again"; }
  got=$(Calls)
  [ "$got" = $'systemctl --system daemon-reload\ndeb-systemd-invoke try-restart porch.service' ] ||
    fail "the upgrade asked systemd: $got"

  # Removal stops porch and every instance of the package's templates.
  local stop
  stop=$(PackageFiles "$deb" | sed -n 's|^\./lib/systemd/system/\(.*@\)\.service$| \1*.service|p' | tr -d '\n')
  dpkg --root="$root" -r porch >"$t/dpkg.log" 2>&1 || { cat "$t/dpkg.log" >&2; fail "dpkg -r"; }
  got=$(Calls)
  [ "$got" = "deb-systemd-invoke stop porch.service$stop"$'\nsystemctl --system daemon-reload' ] ||
    fail "removal asked systemd: $got"
  [ "$(Status)" = "deinstall ok config-files" ] || fail "after dpkg -r porch is '$(Status)'"
  (cd "$root" && while read -r p; do if [ -e "$p" ] || [ -L "$p" ]; then echo "$p"; fi; done <"$t/want") >"$t/left"
  [ ! -s "$t/left" ] || fail "dpkg -r left: $(cat "$t/left")"

  dpkg --root="$root" -P porch >"$t/dpkg.log" 2>&1 || { cat "$t/dpkg.log" >&2; fail "dpkg -P"; }
  [ "$(Status)" = none ] || fail "after dpkg -P porch is '$(Status)'"
  ! ls "$root"/var/lib/dpkg/info/porch.* >/dev/null 2>&1 || fail "dpkg -P left porch's scripts in dpkg's database"
  Changes "$t/upper" >"$t/after"
  diff -u "$t/before" "$t/after" || fail "install, removal and purge left the changes above in the root"
  echo "package: $(wc -l <"$t/want") files installed, checked, served from, removed and purged"
}

if [ "${1:-}" = --in-namespaces ]; then
  shift
  InNamespaces "$@"
  exit 0
fi

src=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
[ "$(id -u)" = 0 ] || skip "dpkg installs into the throwaway root as root only"
for tool in dpkg-buildpackage dh lintian systemd-analyze unshare chroot curl ip objdump; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup --deb installs what the package needs)"
done

# Build-Depends names the packages scripts/setup installs to compile porch
# and run its unit tests, less make, which every Debian build has.
names() { tr ',' '\n' | sed -e 's/[[(<].*//' -e 's/[[:space:]]//g' | grep -v -e '^$' -e '^debhelper-compat$' | LC_ALL=C sort; }
bd=$(sed -n '/^Build-Depends:/,/^[^[:space:]#]/{/^#/d;/^Build-Depends:/{s/^Build-Depends://;p;d};/^[[:space:]]/p}' \
  "$src/debian/control" | names)
compile=$(sed -n 's/^compile=(\(.*\))$/\1/p' "$src/scripts/setup" | tr ' ' '\n' | grep -vx make | names)
[ -n "$compile" ] || fail "scripts/setup has no compile=(...) list"
diff -u <(echo "$compile") <(echo "$bd") || fail "Build-Depends (+) and scripts/setup's compile list (-) differ"

# The package's version is the project's.
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
project=$(sed -n 's/^project(porch VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ "${version%-*}" = "$project" ] || fail "debian/changelog's version $version is not the project's $project"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$build/deb

# The jobs: as many as there are processors unless DEB_BUILD_OPTIONS says
# parallel=N. The package is built with N jobs, N the one given to the test
# or else one fewer than the processors the test may use (two on one), so
# that it differs from the number of processors.
options=() jobs=
for o in ${DEB_BUILD_OPTIONS:-}; do
  case $o in parallel=*) jobs=${o#parallel=} ;; *) options+=("$o") ;; esac
done
if [ -z "$jobs" ]; then
  jobs=$(($(nproc) - 1))
  [ "$jobs" -gt 1 ] || jobs=2
fi
# Without parallel=N dpkg-buildpackage runs as many jobs as processors by
# itself, unless an option of its own (-j, -J, --jobs...) sets the number.
dpkg=$(DEB_BUILD_OPTIONS= make -n -C "$src" deb | grep -m1 'dpkg-buildpackage') || fail "make deb runs no dpkg-buildpackage"
! grep -qE -- ' (-j|-J|--jobs)' <<<"$dpkg" || fail "make deb sets the jobs itself: $dpkg"
if ! DEB_BUILD_OPTIONS="${options[*]} parallel=$jobs" make -C "$src" deb DEBDIR="$out" >"$tmp/build.log" 2>&1; then
  tail -n 60 "$tmp/build.log" >&2
  fail "make deb"
fi
grep -q "ninja -j$jobs " "$tmp/build.log" ||
  fail "make deb with DEB_BUILD_OPTIONS=parallel=$jobs ran: $(grep -m1 -o 'ninja -j[0-9]*' "$tmp/build.log")"
deb=$out/porch_${version}_$(dpkg --print-architecture).deb
changes=$out/porch_${version}_$(dpkg --print-architecture).changes
[ -f "$deb" ] && [ -f "$changes" ] || fail "make deb made no $deb and $changes"

# Lintian checks the package, its debug symbols and the .changes and
# .buildinfo; it says on standard error that it runs as root.
status=0
report=$(lintian --fail-on error,warning "$changes" 2>&1) || status=$?
report=$(grep -vx 'running with root privileges is not recommended!' <<<"$report" || true)
[ "$status" = 0 ] && [ -z "$report" ] || fail "lintian (exit $status): $report"

# The paths the package's texts name are its own files.
dpkg-deb -x "$deb" "$tmp/files"
CheckNamedPaths "$tmp/files" /usr >/dev/null
CheckSourceReferences "$src" "$tmp/files/usr/share/doc/porch" >/dev/null

# What make install puts in place for Debian's layout: the build's install
# rules configured as debian/rules configures them, with this build's binary.
cmake -S "$src" -B "$tmp/layout" -G Ninja -DPORCH_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DPORCH_UNITDIR=/lib/systemd/system >/dev/null
cp "$build/porch" "$tmp/layout/porch"
DESTDIR="$tmp/stage" cmake --install "$tmp/layout" >/dev/null
unshare --mount --net true 2>/dev/null || skip "mount and network namespaces cannot be made here"
unshare --mount --net "$0" --in-namespaces "$tmp" "$deb" "$src" "$tmp/stage"
