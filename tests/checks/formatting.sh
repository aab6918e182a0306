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
status=0
while IFS= read -r -d '' file; do
  if ! clang-format --dry-run --Werror "$file" 2>/dev/null; then
    echo "not formatted: $file (clang-format -i $file)"
    status=1
  fi
done < <(git ls-files -z -- '*.cpp' '*.h' 2>/dev/null || find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0)
exit $status
