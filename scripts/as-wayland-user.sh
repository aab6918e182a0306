#!/usr/bin/env bash
# Runs a command on the Wayland test desktop that scripts/test-wayland.sh started: as its user
# (when the caller is root), with the caller's environment and that user's HOME. The tests that
# need that desktop run through this. Exits 77 (a skip for CTest) when no such desktop runs, or 1
# when the run must have one (KELTO_TEST_REQUIRE lists "wayland", see tests/support/Skip.h).
set -euo pipefail

if [ -z "${KELTO_WAYLAND_DESKTOP_DIR:-}" ] || [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no Wayland test desktop: run the test inside"
  echo "  source scripts/test-wayland.sh && start_wayland_desktop; ...; stop_wayland_desktop"
  require=${KELTO_TEST_REQUIRE:-}
  if [[ " ${require//,/ } " == *" wayland "* ]]; then
    echo "this run must have the Wayland test desktop (KELTO_TEST_REQUIRE lists wayland): failed"
    exit 1
  fi
  program=?
  for word in "$@"; do
    case $(basename -- "$word") in test_*) program=$(basename -- "$word"); break ;; esac
  done
  echo "kelto-skip: $program (all tests): needs wayland: no Wayland test desktop"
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
