#!/usr/bin/env bash
# Every C++ file of the tree is in the style of .clang-format, so a change that is not formatted
# fails here. Formatting differs between clang-format releases: the tree follows clang-format 14
# (Debian 12's); with another release the check reports itself skipped instead of guessing.
set -euo pipefail
root=$1
skip() {
  # Where the run promises clang-format 14 (tests/support/Skip.h), its absence is a failure.
  if [[ " ${KELTO_TEST_REQUIRE:-} " == *" clang-format-14 "* ]]; then
    echo "formatting: $1"
    exit 1
  fi
  echo "kelto-skip: formatting formatting: needs clang-format-14: $1"
  exit 77
}
command -v clang-format >/dev/null || skip "clang-format is not installed (scripts/setup.sh installs it on Debian 12)"
major=$(clang-format --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
[ "$major" = 14 ] || skip "the tree follows clang-format 14, this is clang-format $major"
cd "$root"
files=()
while IFS= read -r -d '' file; do files+=("$file"); done < <(git ls-files -z -- '*.cpp' '*.h' 2>/dev/null ||
  find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0)
# One clang-format over every file; its complaints name the files that are not formatted.
out=$(clang-format --dry-run --Werror "${files[@]}" 2>&1) && exit 0
unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$out" | sort -u)
if [ -z "$unformatted" ]; then
  echo "$out"
  exit 1
fi
while IFS= read -r file; do echo "not formatted: $file (clang-format -i $file)"; done <<<"$unformatted"
exit 1
