# A private headless desktop for the tests: Xvfb with openbox, a compositor and a tray host, a
# session bus of its own (scripts/test-session-bus.conf: nothing starts on it by activation), and
# a private PulseAudio server with a null sink and a pipe source, kept off every bus. Sourced by
# scripts/test.sh.
#   start_test_desktop   exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER,
#                        KELTO_TEST_PIPE_SOURCE and friends
#   stop_test_desktop    stops everything it started, and puts DBUS_SESSION_BUS_ADDRESS back
# start_test_desktop says what went wrong and returns non-zero (having stopped what it started)
# when the X server or the sound server does not come up.

_desktop_pids=()
_desktop_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

_desktop_fail() { # message log-file
  echo "test desktop: $1" >&2
  if [ -s "${2:-}" ]; then
    echo "--- last lines of $2:" >&2
    tail -n 20 "$2" >&2
  fi
  stop_test_desktop
  return 1
}

_free_display() {
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then echo "$n"; return 0; fi
  done
  return 1
}

start_test_desktop() {
  local dir n tool
  for tool in Xvfb xdpyinfo openbox xcompmgr trayer dbus-daemon pulseaudio pactl; do
    command -v "$tool" >/dev/null || { echo "test desktop: $tool is not installed (run scripts/setup.sh)" >&2; return 1; }
  done
  dir=$(mktemp -d /tmp/kelto-desktop.XXXXXX)
  export KELTO_TEST_DESKTOP_DIR=$dir
  n=$(_free_display) || _desktop_fail "no free X display number between :90 and :140" || return 1
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  _desktop_pids+=($!)
  export DISPLAY=":$n"
  # An X11 session: Kelto and the tests must not reach the compositor of a Wayland session the
  # test command may have been started from.
  unset WAYLAND_DISPLAY
  export XDG_SESSION_TYPE=x11
  # A loaded machine may need a while; give up after 20 s.
  for _ in $(seq 1 400); do
    xdpyinfo >/dev/null 2>&1 && break
    kill -0 "${_desktop_pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  xdpyinfo >/dev/null 2>&1 || _desktop_fail "Xvfb did not start on $DISPLAY" "$dir/xvfb.log" || return 1

  # The desktop's session bus, before anything that may look for one: without it libdbus would use
  # the bus of the session the test command runs in, or have dbus-launch (dbus-x11) start one for
  # the X display, shared by every program on it.
  export XDG_RUNTIME_DIR=$dir/runtime
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  _desktop_saved_bus=${DBUS_SESSION_BUS_ADDRESS-unset}
  local bus
  bus=$(dbus-daemon --config-file="$_desktop_root/scripts/test-session-bus.conf" --address="unix:path=$XDG_RUNTIME_DIR/bus" \
        --fork --nopidfile --print-address=1 --print-pid=1 2>"$dir/bus.log") ||
    _desktop_fail "the session bus did not start" "$dir/bus.log" || return 1
  _desktop_pids+=("$(sed -n 2p <<<"$bus")")
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")

  openbox >"$dir/openbox.log" 2>&1 &
  _desktop_pids+=($!)
  xcompmgr >"$dir/xcompmgr.log" 2>&1 &
  _desktop_pids+=($!)
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 >"$dir/trayer.log" 2>&1 &
  _desktop_pids+=($!)

  # PulseAudio as root in user mode, private to this run.
  export PULSE_RUNTIME_PATH=$dir/pulse PULSE_STATE_PATH=$dir/pulse-state
  export PULSE_SERVER=unix:$dir/pulse/native HOME_PULSE_COOKIE=$dir/cookie
  mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
  export KELTO_TEST_PIPE_SOURCE=$dir/speech.fifo
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse/native
load-module module-null-sink sink_name=kelto_null sink_properties=device.description=Null
load-module module-pipe-source source_name=kelto_pipe file=$KELTO_TEST_PIPE_SOURCE format=s16le rate=16000 channels=1 source_properties="device.description='Test Pipe Microphone'"
set-default-source kelto_pipe
set-default-sink kelto_null
PA
  # Off every bus: on one, PulseAudio takes org.PulseAudio1 and exits when another sound server
  # has it; the private servers the tests start would meet this one there. No DISPLAY either: it
  # would publish itself on the X display. ("disabled:" is an address libdbus refuses.)
  env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=disabled: \
    pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$dir/default.pa" --log-target=file:"$dir/pulse.log" >"$dir/pulse.out" 2>&1 &
  _desktop_pids+=($!)
  for _ in $(seq 1 400); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "${_desktop_pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  pactl info >/dev/null 2>&1 || _desktop_fail "the PulseAudio server did not start at $PULSE_SERVER" "$dir/pulse.out" || return 1
  echo "test desktop: DISPLAY=$DISPLAY PULSE_SERVER=$PULSE_SERVER"
}

stop_test_desktop() {
  local pid
  for pid in "${_desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${_desktop_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  _desktop_pids=()
  if [ -n "${KELTO_TEST_DESKTOP_DIR:-}" ]; then rm -rf "$KELTO_TEST_DESKTOP_DIR"; fi
  if [ -n "${_desktop_saved_bus+set}" ]; then
    case $_desktop_saved_bus in
      unset) unset DBUS_SESSION_BUS_ADDRESS ;;
      *) export DBUS_SESSION_BUS_ADDRESS=$_desktop_saved_bus ;;
    esac
    unset _desktop_saved_bus
  fi
}
