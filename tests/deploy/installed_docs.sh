# Sourced by install_test.sh and deb_test.sh: checks of the documents of an
# installed tree against that tree.

# The absolute paths of porch's files that the installed texts under ROOT
# name (documents, manual pages, units, scripts; compressed ones too), one
# "FILE: PATH" a line, FILE relative to ROOT. Only paths under /usr, /lib,
# /opt and PREFIX count (not /run, /proc, /srv, /etc), and only those that
# name something of porch's; "/usr/local/lib/porch/porch-netns." and the
# manual page's "porch\-netns" are read as the path they write.
NamedPaths() {  # ROOT PREFIX
  local root=$1 top=${2#/}
  top=${top%%/*}
  local f
  while IFS= read -r f; do
    { case $f in *.gz) zcat "$root/$f" ;; *) cat "$root/$f" ;; esac; } |
      sed 's/\\-/-/g' | { grep -oE "(^|[^[:alnum:]_.\$~/-])/(usr|lib|opt|$top)/[[:alnum:]_.@+/-]*porch[[:alnum:]_.@+/-]*" || true; } |
      sed -E 's|^[^/]+||; s|[./]+$||' | sed "s|^|${f#./}: |"
  done < <(cd "$root" && find . -type f ! -path './usr/bin/*' ! -path '*/bin/porch' ! -path '*/share/porch/example/*' |
             while IFS= read -r f; do case $f in *.gz) echo "$f" ;; *) grep -Iq . "$f" && echo "$f" ;; esac; done)
}

# Fails unless every path of porch's that an installed text names exists in
# ROOT, the tree it is installed in.
CheckNamedPaths() {  # ROOT PREFIX
  local file path n=0
  while IFS= read -r line; do
    file=${line%%: *} path=${line#*: }
    [ -e "$1$path" ] || fail "$file (installed under $1) names $path, which is not in that tree"
    n=$((n + 1))
  done < <(NamedPaths "$1" "$2")
  [ "$n" -ge 5 ] || fail "only $n paths of porch's found in the installed texts under $1"
  echo "$n"
}

# Fails when the installed README names a file or directory of the source
# tree, in `code` or as a link, that the install does not ship beside it in
# DOCDIR: the installed copy must not send its reader to the source.
CheckSourceReferences() {  # SOURCE_DIR DOCDIR
  local src=$1 docdir=$2 ref n=0
  while IFS= read -r ref; do
    ref=${ref%%#*} ref=${ref%/}
    case $ref in '' | /* | -* | *' '* | *'$'* | *'*'* | *'<'*) continue ;; esac
    [ -e "$src/$ref" ] || continue
    [ -e "$docdir/$ref" ] || fail "the installed README.md names $ref of the source tree, which the install does not ship"
    n=$((n + 1))
  done < <(awk '/^```/ { code = !code; next } !code' "$docdir/README.md" |
             { grep -oE '`[^`]+`|\]\([^)[:space:]]+' || true; } | sed -E 's/^`//; s/`$//; s/^\]\(//')
  echo "$n"
}
