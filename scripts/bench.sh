#!/usr/bin/env bash
# Sets up and builds Kelto (Release, the shipped whisper.cpp build), then runs every benchmark
# program under bench/, the idle-memory measurement, and the engine on the Vulkan road.
# whisper.cpp is also built for this processor only (cached), for bench_whisper_builds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native=$(KELTO_WHISPER_BUILD=native KELTO_WHISPER_ONLY=1 "$root/scripts/setup.sh" | tail -n 1)
shipped=$(KELTO_WHISPER_BUILD=shipped KELTO_WHISPER_ONLY=1 "$root/scripts/setup.sh" | tail -n 1)
export KELTO_WHISPER_CLI_NATIVE=$native/bin/whisper-cli KELTO_WHISPER_CLI_SHIPPED=$shipped/bin/whisper-cli
KELTO_WITH_TESTS=1 KELTO_BUILD_TYPE=Release KELTO_BUILD_DIR="$root/build-bench" "$root/scripts/setup.sh"
echo "== machine load before the benchmarks: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
status=0
for b in "$root"/build-bench/bench/bench_*; do
  # Only the programs: the build also leaves folders (bench_*_autogen) here.
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || { echo "$(basename "$b") failed"; status=1; }
done

# The thread rule's table: base.en pinned to 2, 4 and 8 cores, with and without a busy process.
echo "== bench/whisper_threads.sh"
"$root/bench/whisper_threads.sh" "$root/build-bench/bench/bench_whisper_threads" || status=1
# Launch -> tray icon and shortcut -> microphone capturing on the X11 test desktop.
echo "== bench/startup.sh"
"$root/bench/startup.sh" "$root/build-bench/bin/kelto" || status=1
echo "== idle memory (bench/idle_memory.sh)"
"$root/bench/idle_memory.sh" "$root/build-bench/bin/kelto" || status=1

# The engine against whisper.cpp's command once more on the Vulkan road, through Mesa's software
# driver when no other Vulkan device is usable (ggml passes over processor-type devices unless
# one is named).
lavapipe=$(compgen -G "/usr/share/vulkan/icd.d/lvp_icd*.json" | head -n 1 || true)
if [ -n "$lavapipe" ] && [ -x "$root/build-bench/bench/bench_whisper_engine" ]; then
  echo "== bench_whisper_engine on Vulkan (lavapipe)"
  VK_ICD_FILENAMES="$lavapipe" VK_DRIVER_FILES="$lavapipe" GGML_VK_VISIBLE_DEVICES=0 KELTO_BENCH_ENGINE_ROUNDS=2 \
    "$root/build-bench/bench/bench_whisper_engine" "$@" || status=1
fi
exit $status
