#!/usr/bin/env bash
# Sets up and builds Kelto, then starts it on the current desktop session.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KELTO_WITH_TESTS=0 "$root/scripts/setup.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Kelto is built, but it needs a graphical desktop session to run: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  exit 1
fi
exec "$root/build/bin/kelto" "$@"
