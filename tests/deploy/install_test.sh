#!/usr/bin/env bash
# install_test.sh SOURCE_DIR PORCH_BINARY: `make install` into a DESTDIR puts
# exactly the expected files in place (paths in the unit and the manual page
# following PREFIX), and `make uninstall` takes exactly those away again,
# leaving files that were there before alone.
set -euo pipefail
src=$1 bin=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Files of other packages beside porch's, which must survive both steps.
for f in usr/local/bin/other usr/local/share/man/man8/other.8 usr/local/share/doc/other/README \
         usr/local/lib/systemd/system/other.service; do
  mkdir -p "$tmp/root/$(dirname "$f")" && echo other >"$tmp/root/$f"
done
(cd "$tmp/root" && find . | LC_ALL=C sort) >"$tmp/before"

make -s -C "$src" install DESTDIR="$tmp/root" BIN="$bin"

site=$(cd "$src" && find example/views example/images example/css -type f | LC_ALL=C sort)
{
  printf '%s\n' ./usr/local/bin/porch ./usr/local/share/man/man8/porch.8 \
    ./usr/local/lib/systemd/system/porch.service \
    ./usr/local/share/doc/porch/{README.md,templates.md,deploy.md,haproxy.cfg}
  for f in $site; do echo "./usr/local/share/porch/$f"; done
  grep -v '^\.$' "$tmp/before" | while read -r f; do [ -f "$tmp/root/$f" ] && echo "$f"; done
} | LC_ALL=C sort >"$tmp/want"
(cd "$tmp/root" && find . -type f | LC_ALL=C sort) >"$tmp/got"
diff -u "$tmp/want" "$tmp/got" || fail "make install put other files in place than those above"

cmp "$bin" "$tmp/root/usr/local/bin/porch" || fail "the installed binary differs"
[ -x "$tmp/root/usr/local/bin/porch" ] || fail "the installed binary is not executable"
for f in $site; do cmp "$src/$f" "$tmp/root/usr/local/share/porch/$f" || fail "$f differs"; done
unit=$tmp/root/usr/local/lib/systemd/system/porch.service
grep -qx 'ExecStart=/usr/local/bin/porch' "$unit" || fail "ExecStart in the installed unit"
grep -qx 'WorkingDirectory=/usr/local/share/porch/example' "$unit" || fail "WorkingDirectory in the installed unit"

# Another PREFIX: the unit and the manual page name the files where they went.
make -s -C "$src" install DESTDIR="$tmp/opt" PREFIX=/opt/porch BIN="$bin"
grep -qx 'ExecStart=/opt/porch/bin/porch' "$tmp/opt/opt/porch/lib/systemd/system/porch.service" ||
  fail "ExecStart does not follow PREFIX"
grep -qx 'WorkingDirectory=/opt/porch/share/porch/example' "$tmp/opt/opt/porch/lib/systemd/system/porch.service" ||
  fail "WorkingDirectory does not follow PREFIX"
grep -q '/opt/porch/share/porch/example' "$tmp/opt/opt/porch/share/man/man8/porch.8" ||
  fail "the manual page does not follow PREFIX"
! grep -q /usr/local "$tmp/opt/opt/porch/lib/systemd/system/porch.service" "$tmp/opt/opt/porch/share/man/man8/porch.8" ||
  fail "the unit or the manual page installed under /opt/porch still names /usr/local"
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z -Tutf8 "$tmp/opt/opt/porch/share/man/man8/porch.8" 2>&1)
  [ -z "$warnings" ] || fail "the manual page has groff warnings: $warnings"
fi

make -s -C "$src" uninstall DESTDIR="$tmp/root"
(cd "$tmp/root" && find . -type f | LC_ALL=C sort) >"$tmp/left"
grep -v '^\.$' "$tmp/before" | while read -r f; do [ -f "$tmp/root/$f" ] && echo "$f"; done >"$tmp/others"
diff -u "$tmp/others" "$tmp/left" || fail "make uninstall left porch's files or removed others"
for d in usr/local/share/porch usr/local/share/doc/porch; do
  [ ! -e "$tmp/root/$d" ] || fail "make uninstall left $d"
done
[ -d "$tmp/root/usr/local/share/doc/other" ] || fail "make uninstall removed another package's directory"
echo "install and uninstall: $(wc -l <"$tmp/want") files checked"
