#!/usr/bin/env bash
# install_test.sh SOURCE_DIR BUILD_DIR: CMake's install rules
# (`cmake --install BUILD_DIR --prefix P` into a DESTDIR) put exactly the
# expected files in place: the paths that the units, the manual page and the
# documents name follow the prefix and exist in the installed tree, every
# relative link of the installed documents leads to an installed file, and
# the installed README names no file of the source tree that is not
# installed beside it. Uninstalling takes exactly those files away again,
# leaving files that were there before alone. When BUILD_DIR is the source
# tree's build/release, `make install` and `make uninstall` are the ones
# run, and `make install` must give the same tree as `cmake --install`.
set -euo pipefail
src=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
bin=$build/porch
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/installed_docs.sh"

# What is installed besides the binary, the manual page and the example site
# (cmake/install.cmake lists the same): scripts and units from deploy/, and
# the documents under the paths they have in the source tree.
scripts=(porch-netns rolling-restart porch-report porch-dev)
units=(porch.service porch@.service porch-netns@.service)
docs=(README.md docs/templates.md docs/deploy.md deploy/haproxy.cfg deploy/haproxy-edge.cfg deploy/haproxy-edge-transparent.conf)

Install() {  # DESTDIR PREFIX
  DESTDIR=$1 cmake --install "$build" --prefix "$2" >/dev/null
}
Uninstall() {  # DESTDIR PREFIX
  DESTDIR=$1 cmake -D CMAKE_INSTALL_PREFIX="$2" -P "$build/uninstall.cmake" >/dev/null
}
if [ "$build" = "$src/build/release" ]; then
  make -s -C "$src" install DESTDIR="$tmp/make" >/dev/null
  Install "$tmp/cmake" /usr/local
  diff -r "$tmp/cmake" "$tmp/make" || fail "make install and cmake --install put different trees in place"
  Install() { make -s -C "$src" install DESTDIR="$1" PREFIX="$2" >/dev/null; }
  Uninstall() { make -s -C "$src" uninstall DESTDIR="$1" PREFIX="$2" >/dev/null; }
fi

# Files of other packages beside porch's, which must survive both steps.
for f in usr/local/bin/other usr/local/share/man/man8/other.8 usr/local/share/doc/other/README \
         usr/local/lib/systemd/system/other.service; do
  mkdir -p "$tmp/root/$(dirname "$f")" && echo other >"$tmp/root/$f"
done
(cd "$tmp/root" && find . | LC_ALL=C sort) >"$tmp/before"

Install "$tmp/root" /usr/local

site=$(cd "$src" && find example/views example/images example/css -type f | LC_ALL=C sort)
{
  printf '%s\n' ./usr/local/bin/porch ./usr/local/share/man/man8/porch.8 "${units[@]/#/./usr/local/lib/systemd/system/}" \
    "${scripts[@]/#/./usr/local/lib/porch/}" "${docs[@]/#/./usr/local/share/doc/porch/}"
  for f in $site; do echo "./usr/local/share/porch/$f"; done
  grep -v '^\.$' "$tmp/before" | while read -r f; do [ -f "$tmp/root/$f" ] && echo "$f"; done
} | LC_ALL=C sort >"$tmp/want"
(cd "$tmp/root" && find . -type f | LC_ALL=C sort) >"$tmp/got"
diff -u "$tmp/want" "$tmp/got" || fail "make install put other files in place than those above"

cmp "$bin" "$tmp/root/usr/local/bin/porch" || fail "the installed binary differs"
[ -x "$tmp/root/usr/local/bin/porch" ] || fail "the installed binary is not executable"
for f in $site; do cmp "$src/$f" "$tmp/root/usr/local/share/porch/$f" || fail "$f differs"; done
for f in "${scripts[@]}"; do
  cmp "$src/deploy/$f" "$tmp/root/usr/local/lib/porch/$f" || fail "the installed $f differs"
  [ -x "$tmp/root/usr/local/lib/porch/$f" ] || fail "the installed $f is not executable"
done
unitdir=$tmp/root/usr/local/lib/systemd/system
for f in "${units[@]}"; do
  cmp "$src/deploy/$f" "$unitdir/$f" || fail "$f, installed under the default PREFIX, differs from deploy/$f"
done
grep -qx 'ExecStart=/usr/local/bin/porch' "$unitdir/porch.service" || fail "ExecStart in the installed unit"
grep -qx 'WorkingDirectory=/usr/local/share/porch/example' "$unitdir/porch.service" ||
  fail "WorkingDirectory in the installed unit"

# Every relative link of the installed documents, inline or by reference,
# leads to an installed file of the documentation, and a #fragment to a
# heading of the Markdown file it names (the anchors GitHub gives headings).
docdir=$tmp/root/usr/local/share/doc/porch
anchors() {
  awk '/^```/ { code = !code; next } !code && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
    tr '[:upper:]' '[:lower:]' | sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}
links=0
while IFS= read -r md; do
  while IFS= read -r target; do
    case $target in *:*) continue ;; esac
    file=${target%%#*}
    path=$(realpath -m "$(dirname "$md")/$file")
    [ -n "$file" ] || path=$md
    [[ $path == "$docdir"/* && -f $path ]] ||
      fail "${md#"$docdir"/} links to $target, which is not an installed document"
    if [[ $target == *#* ]]; then
      anchors "$path" | grep -qxF -- "${target#*#}" || fail "${md#"$docdir"/} links to $target, a heading it lacks"
    fi
    links=$((links + 1))
  done < <({ grep -oE '\]\([^)[:space:]]+' "$md" || true; } | cut -c3-; sed -nE 's/^ {0,3}\[[^]]+\]: *([^ ]+).*/\1/p' "$md")
done < <(find "$docdir" -name '*.md')
[ "$links" -ge 2 ] || fail "only $links relative links found in the installed documents"
paths=$(CheckNamedPaths "$tmp/root" /usr/local)
references=$(CheckSourceReferences "$src" "$docdir")

# Another PREFIX: the unit and the manual page name the files where they went.
Install "$tmp/opt" /opt/porch
opt=$tmp/opt/opt/porch
CheckNamedPaths "$tmp/opt" /opt/porch >/dev/null
CheckSourceReferences "$src" "$opt/share/doc/porch" >/dev/null
for f in porch.service porch@.service; do
  grep -qx 'ExecStart=/opt/porch/bin/porch' "$opt/lib/systemd/system/$f" || fail "ExecStart of $f does not follow PREFIX"
  grep -qx 'WorkingDirectory=/opt/porch/share/porch/example' "$opt/lib/systemd/system/$f" ||
    fail "WorkingDirectory of $f does not follow PREFIX"
done
grep -qx 'ExecStart=/opt/porch/lib/porch/porch-netns add %i' "$opt/lib/systemd/system/porch-netns@.service" &&
  grep -qx 'ExecStop=/opt/porch/lib/porch/porch-netns del %i' "$opt/lib/systemd/system/porch-netns@.service" ||
  fail "porch-netns@.service does not follow PREFIX"
grep -q '/opt/porch/share/porch/example' "$opt/share/man/man8/porch.8" ||
  fail "the manual page does not follow PREFIX"
! grep -q /usr/local "$opt"/lib/systemd/system/* "$opt/share/man/man8/porch.8" ||
  fail "a unit or the manual page installed under /opt/porch still names /usr/local"
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z -Tutf8 "$opt/share/man/man8/porch.8" 2>&1)
  [ -z "$warnings" ] || fail "the manual page has groff warnings: $warnings"
fi

Uninstall "$tmp/root" /usr/local
(cd "$tmp/root" && find . -type f | LC_ALL=C sort) >"$tmp/left"
grep -v '^\.$' "$tmp/before" | while read -r f; do [ -f "$tmp/root/$f" ] && echo "$f"; done >"$tmp/others"
diff -u "$tmp/others" "$tmp/left" || fail "make uninstall left porch's files or removed others"
for d in usr/local/share/porch usr/local/share/doc/porch usr/local/lib/porch; do
  [ ! -e "$tmp/root/$d" ] || fail "make uninstall left $d"
done
[ -d "$tmp/root/usr/local/share/doc/other" ] || fail "make uninstall removed another package's directory"
echo "install and uninstall: $(wc -l <"$tmp/want") files checked, $links links of the installed documents," \
  "$paths paths they name, $references references to the source tree"
