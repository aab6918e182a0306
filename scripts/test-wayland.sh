# A private headless Wayland desktop for the tests: sway on wlroots' headless backend (no GPU,
# no input devices) with Xwayland, a session bus of its own (scripts/test-session-bus.conf), and a
# private PulseAudio server with a null sink and a pipe source, kept off every bus, like
# scripts/test-desktop.sh. Sourced by the test command.
#   start_wayland_desktop   exports WAYLAND_DISPLAY (an absolute path), DISPLAY (Xwayland's),
#                           SWAYSOCK, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER,
#                           KELTO_TEST_PIPE_SOURCE, and
#                           KELTO_WAYLAND_DESKTOP_DIR / KELTO_WAYLAND_USER / KELTO_WAYLAND_HOME
#   stop_wayland_desktop    stops everything it started, and puts DBUS_SESSION_BUS_ADDRESS back
#   wayland_run CMD...      runs CMD as the desktop's user with the desktop's variables
# It sets DISPLAY and the sound server's variables as start_test_desktop does: start each of the two
# in a shell of its own. Several may run at once; each has its own folder, sockets and displays.
#
# sway refuses to run as root, so as root everything runs as the unprivileged user kelto-test
# (created when missing, or $KELTO_WAYLAND_USER): the compositor, the sound server, and the test
# programs (through scripts/as-wayland-user.sh). That user must be able to read the source and
# build folders: folders on the way to them that others may not enter get the search bit (o+x,
# which lets nobody list them) and the script says which. A non-root user runs it all as itself.
# start_wayland_desktop installs nothing (scripts/setup.sh does); it says what went wrong and
# returns non-zero, having stopped what it started, when a part does not come up.

_wayland_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
_wayland_leaders=()

_wayland_fail() { # message log-file
  echo "wayland test desktop: $1" >&2
  if [ -s "${2:-}" ]; then
    echo "--- last lines of $2:" >&2
    tail -n 20 "$2" >&2
  fi
  stop_wayland_desktop
  return 1
}

# The words that start a command as the desktop's user with exactly the NAME=value words that
# follow them as its environment: "${_wayland_as_user[@]}" NAME=value... command args...
_wayland_as_user=(env -i)

# Starts a command in a session of its own, in the background; its process group id is kept so
# that stop_wayland_desktop ends the whole group.
_wayland_spawn() { # log-file command args...
  local log=$1 pidfile
  shift
  pidfile=$(mktemp "$KELTO_WAYLAND_DESKTOP_DIR/leader.XXXXXX")
  # The shell that writes $$ is the session leader whether or not setsid had to fork.
  setsid bash -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$@" >"$log" 2>&1 </dev/null &
  local _
  for _ in $(seq 1 2000); do
    [ -s "$pidfile" ] && break
    sleep 0.01
  done
  [ -s "$pidfile" ] || return 1
  _wayland_leaders+=("$(cat "$pidfile")")
}

_wayland_group_alive() { kill -0 -- "-$1" 2>/dev/null; }

# Lets the desktop's user reach `path`: adds the search bit for others to each folder on the way
# that lacks it.
_wayland_grant_access() { # path
  local p=$1
  [ -e "$p" ] || return 0
  if runuser -u "$KELTO_WAYLAND_USER" -- test -r "$p" 2>/dev/null; then return 0; fi
  while [ "$p" != / ] && [ -n "$p" ]; do
    if [ -d "$p" ] && [ "$(( 0$(stat -c '%a' "$p") & 01 ))" = 0 ]; then
      echo "wayland test desktop: letting $KELTO_WAYLAND_USER pass through $p (chmod o+x)" >&2
      chmod o+x "$p"
    fi
    p=$(dirname "$p")
  done
  runuser -u "$KELTO_WAYLAND_USER" -- test -r "$1" ||
    { echo "wayland test desktop: $KELTO_WAYLAND_USER cannot read $1" >&2; return 1; }
}

_wayland_ensure_user() {
  local name=${KELTO_WAYLAND_USER:-kelto-test}
  if ! id -u "$name" >/dev/null 2>&1; then
    # Another run may be creating it at the same moment: only a user that still is missing fails.
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$name" 2>/dev/null ||
      id -u "$name" >/dev/null 2>&1 || { echo "wayland test desktop: cannot create the user $name" >&2; return 1; }
  fi
  export KELTO_WAYLAND_USER=$name
}

start_wayland_desktop() {
  local dir tool runtime home pulse conf env_file
  for tool in sway Xwayland swaymsg dbus-daemon pulseaudio pactl runuser setsid; do
    command -v "$tool" >/dev/null || { echo "wayland test desktop: $tool is not installed (run scripts/setup.sh)" >&2; return 1; }
  done
  if [ "$(id -u)" -eq 0 ]; then
    _wayland_ensure_user || return 1
    _wayland_as_user=(runuser -u "$KELTO_WAYLAND_USER" -- env -i)
  else
    export KELTO_WAYLAND_USER=
    _wayland_as_user=(env -i)
  fi
  dir=$(mktemp -d /tmp/kelto-wayland.XXXXXX)
  chmod 755 "$dir"
  export KELTO_WAYLAND_DESKTOP_DIR=$dir
  _wayland_leaders=()
  runtime=$dir/runtime home=$dir/home pulse=$dir/pulse
  mkdir -p "$runtime" "$home" "$pulse" "$dir/pulse-state"
  chmod 700 "$runtime"
  if [ -n "$KELTO_WAYLAND_USER" ]; then
    chown "$KELTO_WAYLAND_USER:" "$runtime" "$home" "$pulse" "$dir/pulse-state"
    _wayland_grant_access "$_wayland_root/CMakeLists.txt" || { _wayland_fail "the source folder is out of reach"; return 1; }
    if [ -n "${KELTO_BUILD_DIR:-}" ]; then
      _wayland_grant_access "$KELTO_BUILD_DIR" || { _wayland_fail "the build folder is out of reach"; return 1; }
    fi
  fi
  # Xwayland puts its socket here; a fresh container may not have the folder yet.
  [ -d /tmp/.X11-unix ] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; }
  export KELTO_WAYLAND_HOME=$home

  # sway hands its own variables to the commands it starts: the first one reports them.
  env_file=$runtime/desktop.env
  cat >"$dir/report-env.sh" <<'SH'
#!/bin/sh
printf 'WAYLAND_DISPLAY=%s\nDISPLAY=%s\nSWAYSOCK=%s\n' "$WAYLAND_DISPLAY" "$DISPLAY" "$SWAYSOCK" >"$1.part" && mv "$1.part" "$1"
SH
  chmod 755 "$dir/report-env.sh"
  conf=$dir/sway.conf
  cat >"$conf" <<CONF
xwayland enable
focus_follows_mouse no
focus_on_window_activation focus
exec $dir/report-env.sh $env_file
CONF
  local base_env=(HOME="$home" USER="${KELTO_WAYLAND_USER:-$(id -un)}" LOGNAME="${KELTO_WAYLAND_USER:-$(id -un)}"
    PATH="/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin" LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime")

  # The desktop's session bus, as its user, before anything that may look for one: the tests
  # never reach the bus of the session the test command runs in, nor one dbus-launch (dbus-x11)
  # would start for Xwayland's display.
  cp "$_wayland_root/scripts/test-session-bus.conf" "$dir/session-bus.conf"
  chmod 644 "$dir/session-bus.conf"
  _wayland_spawn "$dir/bus.log" "${_wayland_as_user[@]}" "${base_env[@]}" \
    dbus-daemon --config-file="$dir/session-bus.conf" --address="unix:path=$runtime/bus" --nofork --nopidfile --print-address=1 ||
    { _wayland_fail "the session bus did not start" "$dir/bus.log"; return 1; }
  local bus_group=${_wayland_leaders[-1]}
  for _ in $(seq 1 400); do
    grep -q '^unix:' "$dir/bus.log" 2>/dev/null && break
    _wayland_group_alive "$bus_group" || break
    sleep 0.05
  done
  grep -q '^unix:' "$dir/bus.log" 2>/dev/null || { _wayland_fail "the session bus did not start" "$dir/bus.log"; return 1; }
  _wayland_saved_bus=${DBUS_SESSION_BUS_ADDRESS-unset}
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(grep -m 1 '^unix:' "$dir/bus.log")
  base_env+=(DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS")
  _wayland_spawn "$dir/sway.log" "${_wayland_as_user[@]}" "${base_env[@]}" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$conf" ||
    { _wayland_fail "sway did not start" "$dir/sway.log"; return 1; }
  # A loaded machine may need a while; give up after 30 s.
  local sway_group=${_wayland_leaders[-1]}
  for _ in $(seq 1 600); do
    [ -s "$env_file" ] && break
    _wayland_group_alive "$sway_group" || break
    sleep 0.05
  done
  [ -s "$env_file" ] || { _wayland_fail "sway did not come up" "$dir/sway.log"; return 1; }
  local name value
  while IFS='=' read -r name value; do
    case $name in
      WAYLAND_DISPLAY) WAYLAND_DISPLAY=$value ;;
      DISPLAY) DISPLAY=$value ;;
      SWAYSOCK) SWAYSOCK=$value ;;
    esac
  done <"$env_file"
  [ -n "$WAYLAND_DISPLAY" ] || { _wayland_fail "sway reported no Wayland display" "$dir/sway.log"; return 1; }
  [ -n "$DISPLAY" ] || { _wayland_fail "sway started no Xwayland (is xwayland installed?)" "$dir/sway.log"; return 1; }
  [ -n "$SWAYSOCK" ] || { _wayland_fail "sway reported no IPC socket" "$dir/sway.log"; return 1; }
  # An absolute path: programs that choose their own XDG_RUNTIME_DIR (the tests do) still connect.
  case $WAYLAND_DISPLAY in /*) ;; *) WAYLAND_DISPLAY=$runtime/$WAYLAND_DISPLAY ;; esac
  export WAYLAND_DISPLAY DISPLAY SWAYSOCK XDG_RUNTIME_DIR=$runtime
  for _ in $(seq 1 600); do
    "${_wayland_as_user[@]}" "${base_env[@]}" SWAYSOCK="$SWAYSOCK" swaymsg -t get_version >/dev/null 2>&1 && break
    _wayland_group_alive "$sway_group" || break
    sleep 0.05
  done
  "${_wayland_as_user[@]}" "${base_env[@]}" SWAYSOCK="$SWAYSOCK" swaymsg -t get_version >/dev/null 2>&1 ||
    { _wayland_fail "sway does not answer on $SWAYSOCK" "$dir/sway.log"; return 1; }

  # PulseAudio in user mode, private to this run.
  export PULSE_RUNTIME_PATH=$pulse PULSE_STATE_PATH=$dir/pulse-state PULSE_SERVER=unix:$pulse/native
  # In a folder the desktop's user owns: the sound server runs as that user and makes the FIFO.
  export KELTO_TEST_PIPE_SOURCE=$pulse/speech.fifo
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse/native
load-module module-null-sink sink_name=kelto_null sink_properties=device.description=Null
load-module module-pipe-source source_name=kelto_pipe file=$KELTO_TEST_PIPE_SOURCE format=s16le rate=16000 channels=1 source_properties="device.description='Test Pipe Microphone'"
set-default-source kelto_pipe
set-default-sink kelto_null
PA
  local pulse_env=("${base_env[@]}" PULSE_RUNTIME_PATH="$pulse" PULSE_STATE_PATH="$dir/pulse-state" PULSE_SERVER="$PULSE_SERVER")
  # The sound server stays off every bus (on one it takes org.PulseAudio1, and exits when another
  # sound server has it): the last DBUS_SESSION_BUS_ADDRESS wins. "disabled:" is an address libdbus
  # refuses.
  pulse_env+=(DBUS_SESSION_BUS_ADDRESS=disabled:)
  _wayland_spawn "$dir/pulse.out" "${_wayland_as_user[@]}" "${pulse_env[@]}" \
    pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$dir/default.pa" --log-target=file:"$dir/pulse.log" ||
    { _wayland_fail "the PulseAudio server did not start" "$dir/pulse.out"; return 1; }
  local pulse_group=${_wayland_leaders[-1]}
  for _ in $(seq 1 400); do
    "${_wayland_as_user[@]}" "${pulse_env[@]}" pactl info >/dev/null 2>&1 && break
    _wayland_group_alive "$pulse_group" || break
    sleep 0.05
  done
  "${_wayland_as_user[@]}" "${pulse_env[@]}" pactl info >/dev/null 2>&1 ||
    { _wayland_fail "the PulseAudio server did not start at $PULSE_SERVER" "$dir/pulse.out"; return 1; }
  echo "wayland test desktop: WAYLAND_DISPLAY=$WAYLAND_DISPLAY DISPLAY=$DISPLAY PULSE_SERVER=$PULSE_SERVER user=${KELTO_WAYLAND_USER:-$(id -un)}"
}

wayland_run() {
  "$_wayland_root/scripts/as-wayland-user.sh" "$@"
}

stop_wayland_desktop() {
  local group
  for group in "${_wayland_leaders[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  # Give each group a moment to end cleanly (sway takes Xwayland and its clients down with it),
  # then end what is left.
  for group in "${_wayland_leaders[@]}"; do
    for _ in $(seq 1 100); do
      _wayland_group_alive "$group" || break
      sleep 0.05
    done
    kill -KILL -- "-$group" 2>/dev/null || true
  done
  _wayland_leaders=()
  if [ -n "${KELTO_WAYLAND_DESKTOP_DIR:-}" ]; then rm -rf "$KELTO_WAYLAND_DESKTOP_DIR"; fi
  unset KELTO_WAYLAND_DESKTOP_DIR
  if [ -n "${_wayland_saved_bus+set}" ]; then
    case $_wayland_saved_bus in
      unset) unset DBUS_SESSION_BUS_ADDRESS ;;
      *) export DBUS_SESSION_BUS_ADDRESS=$_wayland_saved_bus ;;
    esac
    unset _wayland_saved_bus
  fi
}
