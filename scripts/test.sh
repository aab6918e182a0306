#!/usr/bin/env bash
# Sets up and builds Kelto, then runs every test:
#   1. all unit and integration tests in the normal build, on a private test desktop
#      (Xvfb, openbox, PulseAudio) that this script starts and stops; then the Wayland tests on a
#      private headless sway desktop (with Xwayland and its own PulseAudio); then the real-desktop
#      tests in headless KDE Plasma 5.27 and GNOME 43 sessions (kde, gnome; KELTO_REAL_DESKTOPS
#      chooses which of the four real desktops run: kde, gnome, kde6, gnome48; "" none);
#   2. the core tests again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the threaded tests under ThreadSanitizer;
#   4. the engine tests again on Mesa's software Vulkan driver (the graphics road), and with no
#      Vulkan driver at all (the fallback to the processor);
#   5. the fuzz targets for a fixed number of runs;
#   6. on Debian 13, in a cached chroot (scripts/debian13-chroot.sh): the set-up as a user runs
#      it, the build, and the tests on an X11 test desktop there, the package build and its
#      install with apt among them (KELTO_DEBIAN13=0 leaves this stage out); then the real-desktop
#      tests in KDE Plasma 6.3 and GNOME 48 there (kde6, gnome48), in a layer of their own over the
#      chroot (made on the first run).
# A test program whose tests all skipped exits with 77 and counts as skipped; every skipped test,
# also those of programs whose other tests passed, is listed at the end with what it needed. A test that skips for want of something this command provides fails
# instead: KELTO_TEST_REQUIRE names what each stage provides (tests/support/Skip.h).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${KELTO_JOBS:-$(nproc)}
export KELTO_JOBS=$jobs
export KELTO_WITH_TESTS=1

"$root/scripts/setup.sh"

# No test reaches the session bus of the session this command runs in: each test desktop brings a
# bus of its own, the other stages have none.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# What every stage provides: the recogniser's data (set-up installs it), and the test data when
# set-up could fetch it.
provided="sphinx"
if [ -f "$root/.data/fixtures/jfk.wav" ] && [ -f "$root/.data/models/for-tests-ggml-tiny.en.bin" ] &&
   [ -f "$root/.data/models/for-tests-ggml-tiny.bin" ] && [ -f "$root/resources/models/ggml-silero-v5.1.2.bin" ]; then
  provided+=" test-data"
fi
# The tree's formatting is checked with Debian 12's clang-format (set-up installs it there).
if grep -qx 'VERSION_CODENAME=bookworm' /etc/os-release 2>/dev/null; then provided+=" clang-format-14"; fi
export KELTO_TEST_REQUIRE=$provided

# shellcheck source=scripts/test-desktop.sh
source "$root/scripts/test-desktop.sh"
# shellcheck source=scripts/test-wayland.sh
source "$root/scripts/test-wayland.sh"
# shellcheck source=scripts/test-real-desktop.sh
source "$root/scripts/test-real-desktop.sh"
skips=$(mktemp)
trap 'stop_test_desktop; stop_wayland_desktop; stop_real_desktop; rm -f "$skips"' EXIT
start_test_desktop || { echo "Summary: 0 passed, 1 failed, 0 skipped (the test desktop did not start)"; exit 1; }

status=0
passed=0
failed=0
skipped=0
# Runs ctest in a build directory and adds its counts to the totals. Its exit status decides
# whether the stage passed; the summary line only gives the counts.
run_ctest() { # dir ctest-args...
  local dir=$1
  shift
  count_ctest "$dir" bash -c 'cd "$1" && shift && exec ctest --output-on-failure -j "$@"' _ "$dir" "$jobs" "$@"
}
# Runs a command whose output ends with ctest's summary, and counts as run_ctest does. `dir`
# names it in messages; where it is a build folder, its test log gives the skips' reasons.
count_ctest() { # dir command...
  local dir=$1 out line rc f=0 s=0 total=0
  shift
  out=$(mktemp)
  set +e
  "$@" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  set -e
  # A stage may run ctest more than once (one run per desktop): every run counts.
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" |
    sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/' |
    awk '{ f += $1; t += $2 } END { if (NR) print "tests passed, " f " tests failed out of " t }')
  # ctest lists its skipped tests ("(Skipped)") among those that did not run; they are in the total.
  s=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$out" || true)
  rm -f "$out"
  # Each skipped test's reasons, from the test programs' own output.
  grep -h '^kelto-skip: ' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u >>"$skips" || true
  if [ -n "$line" ]; then
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - f - s)); failed=$((failed + f)); skipped=$((skipped + s))
    [ "$f" -eq 0 ] || status=1
  fi
  if [ "$rc" -ne 0 ]; then
    status=1
    if [ -z "$line" ]; then
      echo "$dir did not run its tests (exit status $rc)"
      failed=$((failed + 1))
    elif [ "$f" -eq 0 ]; then
      # e.g. a test that was not run, or ctest failing after its tests.
      echo "$dir failed (exit status $rc) although no test is counted as failed"
      failed=$((failed + 1))
    fi
  elif [ -z "$line" ]; then
    echo "$dir ran no tests"
    failed=$((failed + 1)); status=1
  fi
}

echo "== tests (normal build)"
# Here the X11 test desktop runs, the dbus tests get a bus, and a root caller can install the package.
KELTO_TEST_REQUIRE="$provided desktop session-bus"
if [ "$(id -u)" -eq 0 ]; then KELTO_TEST_REQUIRE+=" root"; fi
run_ctest "$root/build" -LE 'wayland|realdesktop'
KELTO_TEST_REQUIRE=$provided

# Both desktops export DISPLAY and the sound server's variables: the X11 one ends first.
stop_test_desktop
echo "== Wayland tests (headless sway)"
if start_wayland_desktop; then
  KELTO_TEST_REQUIRE="$provided wayland session-bus"
  run_ctest "$root/build" -L wayland
  KELTO_TEST_REQUIRE=$provided
  stop_wayland_desktop
else
  echo "the Wayland test desktop did not start"
  failed=$((failed + 1)); status=1
fi

# Real desktops, one after the other (KELTO_REAL_DESKTOPS lists which, of kde and gnome here and
# kde6 and gnome48 in the Debian 13 chroot; empty: none).
# kde and gnome are Debian 12's (KDE Plasma 5.27, GNOME 43), which set-up installs there only:
# elsewhere only the chroot's kde6 and gnome48 run unless named.
default_real_desktops="kde6 gnome48"
if grep -qx 'VERSION_CODENAME=bookworm' /etc/os-release 2>/dev/null; then default_real_desktops="kde gnome $default_real_desktops"; fi
real_desktops_13=()
for real_desktop in ${KELTO_REAL_DESKTOPS-$default_real_desktops}; do
  case $real_desktop in
    kde6 | gnome48*) real_desktops_13+=("$real_desktop"); continue ;;
  esac
  echo "== real desktop tests ($real_desktop)"
  started=$(date +%s)
  if start_real_desktop "$real_desktop"; then
    # Here a test that skips for want of the desktop fails.
    KELTO_TEST_REQUIRE="$provided real-desktop"
    run_ctest "$root/build" -L realdesktop
    KELTO_TEST_REQUIRE=$provided
    stop_real_desktop
    echo "real desktop stage ($real_desktop) took $(( $(date +%s) - started )) s"
  else
    echo "the $real_desktop test desktop did not start"
    failed=$((failed + 1)); status=1
  fi
done

echo "== core tests under AddressSanitizer + UndefinedBehaviorSanitizer"
KELTO_BUILD_DIR="$root/build-asan" KELTO_BUILD_TYPE=Debug \
  KELTO_CMAKE_ARGS="-DKELTO_SANITIZE=address,undefined -DKELTO_BUILD_APP=OFF -DKELTO_BUILD_BENCH=OFF -DKELTO_TEST_LABELS=core" \
  "$root/scripts/setup.sh" >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan-suppressions.txt
run_ctest "$root/build-asan" -L core

echo "== threaded tests under ThreadSanitizer"
KELTO_BUILD_DIR="$root/build-tsan" KELTO_BUILD_TYPE=Debug \
  KELTO_CMAKE_ARGS="-DKELTO_SANITIZE=thread -DKELTO_BUILD_APP=OFF -DKELTO_BUILD_BENCH=OFF -DKELTO_TEST_LABELS=threaded" \
  "$root/scripts/setup.sh" >/dev/null
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run_ctest "$root/build-tsan" -L threaded

# The engine program once more on each road. lavapipe is a processor-type Vulkan device, which
# ggml passes over unless it is named: GGML_VK_VISIBLE_DEVICES makes it the device to use.
# The software driver is slow (it compiles every shader it meets): there only the test of the two
# roads runs; without a driver the whole program does.
run_engine_tests() { # label expected-device gtest-filter env...
  local label=$1 expected=$2 filter=$3 out rc
  shift 3
  out=$(mktemp)
  set +e
  (cd "$root/build" && env "$@" KELTO_EXPECT_WHISPER_DEVICE="$expected" \
    ./tests/test_whisper_engine --gtest_brief=1 --gtest_filter="$filter") >"$out" 2>&1
  rc=$?
  set -e
  case $rc in
    0) echo "whisper_engine ($label): ok"; passed=$((passed + 1)) ;;
    77) echo "whisper_engine ($label): skipped"; skipped=$((skipped + 1)) ;;
    *) echo "whisper_engine ($label): FAILED"; tail -60 "$out"; failed=$((failed + 1)); status=1 ;;
  esac
  grep -h 'Whisper ran on' "$out" | head -1 || true
  grep -h '^kelto-skip: ' "$out" >>"$skips" || true
  rm -f "$out"
}
echo "== engine tests on the Vulkan road (lavapipe) and with no Vulkan driver"
lavapipe=$(compgen -G "/usr/share/vulkan/icd.d/lvp_icd*.json" | head -n 1 || true)
if [ -z "$lavapipe" ]; then
  echo "whisper_engine (lavapipe): FAILED: Mesa's lavapipe driver is not installed (mesa-vulkan-drivers)"
  failed=$((failed + 1)); status=1
else
  run_engine_tests lavapipe gpu '*Roads*' VK_ICD_FILENAMES="$lavapipe" VK_DRIVER_FILES="$lavapipe" GGML_VK_VISIBLE_DEVICES=0
fi
run_engine_tests "no Vulkan driver" cpu '*' VK_ICD_FILENAMES=/nonexistent/none.json VK_DRIVER_FILES=/nonexistent/none.json

if compgen -G "$root/tests/fuzz/*.cpp" >/dev/null; then
  echo "== fuzz targets (fixed run count)"
  KELTO_BUILD_DIR="$root/build-fuzz" KELTO_BUILD_TYPE=Debug \
    KELTO_CMAKE_ARGS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DKELTO_SANITIZE=address,undefined -DKELTO_BUILD_FUZZ=ON -DKELTO_BUILD_APP=OFF -DKELTO_BUILD_BENCH=OFF -DKELTO_BUILD_TESTS=ON -DKELTO_TEST_LABELS=none" \
    "$root/scripts/setup.sh" >/dev/null
  for f in "$root"/tests/fuzz/*.cpp; do
    name=$(basename "$f" .cpp)
    corpus=$(mktemp -d)
    "$root/build-fuzz/tests/$name" -runs="${KELTO_FUZZ_RUNS:-20000}" -seed=1 "$corpus" >"$corpus.log" 2>&1 \
      && { echo "$name: ok"; passed=$((passed + 1)); } \
      || { echo "$name: FAILED"; tail -40 "$corpus.log"; failed=$((failed + 1)); status=1; }
    rm -rf "$corpus" "$corpus.log"
  done
fi

if [ "${KELTO_DEBIAN13:-1}" = 1 ]; then
  echo "== Debian 13 (chroot): set-up, build and tests"
  started=$(date +%s)
  count_ctest "Debian 13" "$root/scripts/debian13-chroot.sh" test
  echo "Debian 13 stage took $(( $(date +%s) - started )) s"
fi
# KELTO_DEBIAN13=0 leaves them out too, unless KELTO_REAL_DESKTOPS names them.
if [ ${#real_desktops_13[@]} -gt 0 ] && { [ "${KELTO_DEBIAN13:-1}" = 1 ] || [ -n "${KELTO_REAL_DESKTOPS+x}" ]; }; then
  echo "== real desktop tests on Debian 13 (chroot): ${real_desktops_13[*]}"
  started=$(date +%s)
  count_ctest "Debian 13 desktops" "$root/scripts/debian13-chroot.sh" desktops "${real_desktops_13[@]}"
  echo "Debian 13 desktops stage took $(( $(date +%s) - started )) s"
fi

echo
if [ -s "$skips" ]; then
  echo "Skipped tests, with what each needed (KELTO_TEST_REQUIRE had: $provided, and per stage desktop, wayland, session-bus, root):"
  sort -u "$skips" | sed 's/^kelto-skip: /  /'
fi
echo "Summary: $passed passed, $failed failed, $skipped skipped"
# The same totals in CTest's words, for readers of the log that look for them.
total=$((passed + failed + skipped))
echo "All stages: $(( total > 0 ? (passed + skipped) * 100 / total : 0 ))% tests passed, $failed tests failed out of $total"
exit $status
