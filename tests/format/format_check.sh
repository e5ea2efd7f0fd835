#!/bin/sh
# Every git-tracked .cpp and .h file of the tree at $1 as the repository's
# .clang-format lays it out: clang-format names each line it would change,
# and the check fails. Skips (77) where clang-format or the git checkout is
# missing.
cd "$1" || exit 2
if ! command -v clang-format >/dev/null 2>&1; then
  echo "SKIP: clang-format is not installed (scripts/setup installs it)"
  exit 77
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "SKIP: $1 is not a git checkout"
  exit 77
fi
files=$(git ls-files '*.cpp' '*.h' | wc -l)
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --style=file --dry-run -Werror || {
  echo "format: run clang-format -i on the files named above"
  exit 1
}
echo "format: $files files as .clang-format lays them out"
