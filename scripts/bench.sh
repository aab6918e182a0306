#!/usr/bin/env bash
# Sets up and builds Kelto, then runs every benchmark program under bench/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KELTO_WITH_TESTS=1 KELTO_BUILD_TYPE=Release KELTO_BUILD_DIR="$root/build-bench" "$root/scripts/setup.sh"
for b in "$root"/build-bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
