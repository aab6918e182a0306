#!/usr/bin/env bash
# The thread rule's table: base.en decode times at 1-4 threads, pinned with taskset to 2, 4 and 8
# cores, each with and without a second busy process (one spinning thread on the same cores).
# Usage: bench/whisper_threads.sh <build>/bench/bench_whisper_threads
set -euo pipefail
bin=${1:?the bench_whisper_threads program}
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| cores | busy process | threads | full 10 s | prov 10 s |"
echo "|---|---|---|---|---|"
for cores in 0-1 0-3 0-7; do
  for busy in no yes; do
    spinner=
    if [ "$busy" = yes ]; then
      taskset -c "$cores" sh -c 'while :; do :; done' &
      spinner=$!
    fi
    KELTO_BENCH_BUSY=$busy KELTO_BENCH_ROWS_ONLY=1 taskset -c "$cores" "$bin" || true
    if [ -n "$spinner" ]; then kill "$spinner"; wait "$spinner" 2>/dev/null || true; fi
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
