#!/usr/bin/env bash
# Runs a command on the Wayland test desktop that scripts/test-wayland.sh started: as its user
# (when the caller is root), with the caller's environment and that user's HOME. The tests that
# need that desktop run through this. Exits 77 (a skip for CTest) when no such desktop runs.
set -euo pipefail

if [ -z "${KELTO_WAYLAND_DESKTOP_DIR:-}" ] || [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no Wayland test desktop: run the test inside"
  echo "  source scripts/test-wayland.sh && start_wayland_desktop; ...; stop_wayland_desktop"
  exit 77
fi
if [ "$#" -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi
if [ -n "${KELTO_WAYLAND_USER:-}" ] && [ "$(id -u)" -eq 0 ]; then
  # -m keeps the environment (the desktop's variables and what CTest set); only the user's own
  # names change.
  exec runuser -u "$KELTO_WAYLAND_USER" -m -- env HOME="$KELTO_WAYLAND_HOME" USER="$KELTO_WAYLAND_USER" \
    LOGNAME="$KELTO_WAYLAND_USER" "$@"
fi
exec "$@"
