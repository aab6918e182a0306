#!/usr/bin/env bash
# Start-up figures on the X11 test desktop: launch -> tray icon, shortcut -> microphone capturing.
# Usage: bench/startup.sh <kelto binary> [<test_e2e_dictation program>, default beside it in ../tests]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kelto=${1:?the kelto binary}
# The end-to-end tests' text window is the app dictated into.
helper=${2:-$(dirname "$kelto")/../tests/test_e2e_dictation}
# shellcheck source=../scripts/test-desktop.sh
source "$root/scripts/test-desktop.sh"
start_test_desktop
trap stop_test_desktop EXIT
# A bus of its own: kelto publishes its remote control there, and nothing reaches another session.
dbus-run-session -- python3 "$root/bench/startup.py" "$kelto" "$helper"
