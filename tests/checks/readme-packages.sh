#!/usr/bin/env bash
# The README's package lists (for users of other distributions) name exactly what the set-up
# installs on each supported release (the real-desktop tests' packages included).
set -euo pipefail
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Every name in the indented blocks of the README's "### Packages" section.
sed -n '/^### Packages/,/^###* [^P]/p' "$root/README.md" | grep '^    ' | tr -s ' ' '\n' | sed '/^$/d' |
  LC_ALL=C sort -u >"$tmp/readme"
status=0
for codename in bookworm trixie; do
  printf 'ID=debian\nVERSION_CODENAME=%s\n' "$codename" >"$tmp/os-release"
  KELTO_WITH_REAL_DESKTOPS=1 KELTO_OS_RELEASE=$tmp/os-release KELTO_SETUP_STAGE=list-packages "$root/scripts/setup.sh" |
    LC_ALL=C sort -u >"$tmp/$codename"
  # Names only one release has are named in the README's text instead.
  while read -r name; do
    if ! grep -qxF "$name" "$tmp/readme"; then
      grep -q "\`$name\`" "$root/README.md" || { echo "README.md does not name $name ($codename)"; status=1; }
    fi
  done <"$tmp/$codename"
done
while read -r name; do
  grep -qxF "$name" "$tmp/bookworm" "$tmp/trixie" >/dev/null ||
    { echo "README.md lists $name, which the set-up does not install"; status=1; }
done <"$tmp/readme"
exit $status
