#!/usr/bin/env bash
# Kelto's resident memory at rest: started on the test desktop with the system recogniser
# selected, left idle for 25 s, then VmRSS and what is mapped (the Vulkan stack and the compiler
# some drivers pull in) read from /proc. Goal: at most 130 MB.
#
#   bench/idle_memory.sh [KELTO_PROGRAM...]   default: build/bin/kelto (one figure per program)
#   KELTO_IDLE_SECONDS=25                     how long to leave it idle
# Needs the test desktop (it starts one when DISPLAY or PULSE_SERVER is missing).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
idle=${KELTO_IDLE_SECONDS:-25}
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$root/build/bin/kelto")

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
  # shellcheck source=scripts/test-desktop.sh
  source "$root/scripts/test-desktop.sh"
  start_test_desktop
  trap stop_test_desktop EXIT
fi

status=0
for program in "${programs[@]}"; do
  home=$(mktemp -d /tmp/kelto-idle.XXXXXX)
  mkdir -p "$home/config/Kelto" "$home/data" "$home/runtime"
  chmod 700 "$home/runtime"
  # Past the first-run page, on the system recogniser in US English.
  cat >"$home/config/Kelto/preferences.json" <<'JSON'
{"format": 1, "values": {
  "DidShowSpeechModelSetup_v1": {"bool": true},
  "DictationEngineModel": {"string": "apple"},
  "SelectedLanguageLocale": {"string": "en-US"}}}
JSON
  XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime QT_FORCE_STDERR_LOGGING=1 \
    "$program" >"$home/log" 2>&1 &
  pid=$!
  # Ready: it has logged its start and stored the launch sequence's migration marker.
  for _ in $(seq 1 600); do
    grep -q 'DidMigrateProcessingMode_v2' "$home/config/Kelto/preferences.json" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "idle memory: $program did not start"; tail -20 "$home/log"; status=1; rm -rf "$home"; continue
  fi
  sleep "$idle"
  rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  anon_kb=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status")
  file_kb=$(awk '/^RssFile:/ {print $2}' "/proc/$pid/status")
  # Resident kilobytes of each mapped library family that matters here.
  mapped() { # pattern
    awk -v p="$1" '/^[0-9a-f]+-/ {name=$6} /^Rss:/ && name ~ p {kb += $2} END {print kb + 0}' "/proc/$pid/smaps"
  }
  llvm_kb=$(mapped 'libLLVM')
  vulkan_kb=$(mapped 'libvulkan|libggml-vulkan|vulkan_')
  ggml_kb=$(mapped 'libggml|libwhisper')
  sphinx_kb=$(mapped 'pocketsphinx|sphinx')
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
  awk -v idle="$idle" -v program="$program" -v rss="$rss_kb" -v anon="$anon_kb" -v file="$file_kb" \
      -v llvm="$llvm_kb" -v vk="$vulkan_kb" -v ggml="$ggml_kb" -v sphinx="$sphinx_kb" 'BEGIN {
    printf "idle memory after %s s: %s\n", idle, program
    printf "  VmRSS %.1f MB (anonymous %.1f MB, files %.1f MB); goal <= 130 MB: %s\n", rss / 1024, anon / 1024,
           file / 1024, rss <= 130 * 1024 ? "met" : "missed"
    printf "  resident in libLLVM %.1f MB, the Vulkan stack %.1f MB, whisper.cpp %.1f MB, recogniser files %.1f MB\n",
           llvm / 1024, vk / 1024, ggml / 1024, sphinx / 1024 }'
  rm -rf "$home"
done
exit $status
