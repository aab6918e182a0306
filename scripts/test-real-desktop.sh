# A private headless session of a real desktop for the tests: KDE Plasma (KWin on its virtual
# backend, with its shortcut daemon inside, KDE's portal backend) or GNOME (mutter headless, or
# gnome-shell where GNOME serves applications' shortcuts, GNOME's portal backend), each with Xwayland, the desktop portal, a session bus of its own and a
# private PulseAudio server with a pipe source. Sourced by the test command, after
# scripts/test-wayland.sh (whose helpers it uses).
#   start_real_desktop NAME        NAME: kde or gnome (Debian 12: KDE Plasma 5.27, GNOME 43), kde6 or
#                                  gnome48 (Debian 13: KDE Plasma 6.3, GNOME 48, run in its chroot:
#                                  scripts/debian13-chroot.sh desktops), or gnome48-noxwayland (GNOME 48
#                                  with Xwayland turned off: no DISPLAY, the clipboard only through
#                                  the portal). Exports what start_wayland_desktop does (so the Wayland tests'
#                                  runner, scripts/as-wayland-user.sh, runs the tests as the
#                                  desktop's user) and DBUS_SESSION_BUS_ADDRESS (the desktop's
#                                  own bus), XDG_CURRENT_DESKTOP, KELTO_REAL_DESKTOP (NAME),
#                                  XDG_CONFIG_HOME and XDG_DATA_HOME (where Kelto's desktop file is
#                                  installed, so the portal can find it)
#   stop_real_desktop              stops everything it started
# Everything runs as the unprivileged user of the Wayland desktop (compositors refuse root). The
# session bus is the desktop's own, never the caller's: the portal, KWin's shortcuts and Kelto
# meet on it. start_real_desktop installs nothing (scripts/setup.sh does); it says what went
# wrong and returns non-zero, having stopped what it started, when a part does not come up.
# What a test can do for a person's consent is done here: on GNOME 48 the shortcuts GNOME's
# dialog offers (Kelto's own defaults there) are pre-seeded in its settings as the user's
# acceptance, on KDE 6 the remote keyboard is allowed in the permission store; GNOME 43 and 48
# ask at every start of a remote keyboard (see the tests). On GNOME 43 a helper answers that
# dialog through the accessibility bus: Share, unless a test wrote "cancel" or "none" to
# $KELTO_WAYLAND_HOME/.kelto-consent-answer (tests/helpers/approve_remote_desktop.py).

_real_fail() { # message log-file
  echo "real desktop: $1" >&2
  if [ -s "${2:-}" ]; then
    echo "--- last lines of $2:" >&2
    tail -n 25 "$2" >&2
  fi
  stop_real_desktop
  return 1
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
_real_wait() { # tenths command...
  local n=$1
  shift
  for _ in $(seq 1 "$n"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  "$@" >/dev/null 2>&1
}

_real_user_env() { "${_wayland_as_user[@]}" "${_real_env[@]}" "$@"; }

# Whether a name has an owner on the desktop's bus.
_real_has_owner() { # name
  _real_user_env dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# The caller's values of what start_real_desktop exports, put back by stop_real_desktop.
_real_exported=(DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_CONFIG_HOME XDG_DATA_HOME
  XDG_RUNTIME_DIR WAYLAND_DISPLAY DISPLAY XAUTHORITY PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_SERVER
  KELTO_TEST_PIPE_SOURCE)
_real_saved=()

# Where KDE's portal backend is installed (the folder moved between releases).
_real_kde_backend() {
  local f
  for f in /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde /usr/libexec/xdg-desktop-portal-kde; do
    [ -x "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}

# What an earlier run left when it was killed before it could stop its session (its shell is gone):
# the session's process groups, and its folder.
_real_reap_abandoned() {
  local d owner leader
  for d in /tmp/kelto-kde.* /tmp/kelto-gnome.* /tmp/kelto-kde6.* /tmp/kelto-gnome48.* /tmp/kelto-gnome48-*; do
    [ -s "$d/owner" ] || continue
    owner=$(cat "$d/owner")
    ! kill -0 "$owner" 2>/dev/null || continue
    echo "real desktop: stopping what a killed run left in $d" >&2
    for leader in "$d"/leader.*; do
      [ -s "$leader" ] && kill -KILL -- "-$(cat "$leader")" 2>/dev/null
    done
    _real_remove "$d"
  done
}

# Removes a session's folder, with what is still mounted in it: the document portal's file system
# stays mounted when its process was killed.
_real_remove() { # dir
  local mount
  while read -r mount; do
    umount -l "$mount" 2>/dev/null || fusermount3 -u -z "$mount" 2>/dev/null || fusermount -u -z "$mount" 2>/dev/null || true
  done < <(awk -v d="$1/" 'index($2, d) == 1 { print $2 }' /proc/mounts)
  rm -rf "$1"
}

# A call on the desktop's bus, as its user.
_real_gdbus() { _real_user_env gdbus call --session "$@"; }

# Whether the desktop's portal backend (kde or gnome) serves an interface
# (org.freedesktop.impl.portal.NAME), and the portal offers it (org.freedesktop.portal.NAME); the
# remote desktop with a keyboard, as Kelto asks for it.
_real_portal_offers() { # family NAME
  local types
  _real_gdbus --dest "org.freedesktop.impl.portal.desktop.$1" --object-path /org/freedesktop/portal/desktop \
    --method org.freedesktop.DBus.Introspectable.Introspect 2>/dev/null | grep -q "org.freedesktop.impl.portal.$2\b" &&
    _real_gdbus --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
      --method org.freedesktop.DBus.Properties.Get "org.freedesktop.portal.$2" version >/dev/null || return 1
  [ "$2" = RemoteDesktop ] || return 0
  types=$(_real_gdbus --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.RemoteDesktop AvailableDeviceTypes 2>/dev/null |
    sed -n 's/.*uint32 \([0-9]*\).*/\1/p')
  [ -n "$types" ] && (( types & 1 ))
}

start_real_desktop() { # kde|gnome|kde6|gnome48|gnome48-noxwayland
  local desktop=$1 tool dir runtime home bus_address name family compositor_tool kde_backend
  # GNOME 48's variant without Xwayland shares everything else with it.
  local gnome48=0 xwayland=1
  case $desktop in gnome48 | gnome48-noxwayland) gnome48=1 ;; esac
  [ "$desktop" != gnome48-noxwayland ] || xwayland=0
  _real_saved=()
  for name in "${_real_exported[@]}"; do
    if [ -n "${!name+x}" ]; then _real_saved+=("$name=${!name}"); fi
  done
  case $desktop in
    kde) family=kde compositor_tool=kwin_wayland ;;
    kde6) family=kde compositor_tool="kwin_wayland pipewire" ;;
    gnome) family=gnome compositor_tool=mutter ;;
    gnome48 | gnome48-noxwayland) family=gnome compositor_tool="gnome-shell gsettings" ;;
    *) echo "real desktop: kde, gnome, kde6, gnome48 or gnome48-noxwayland, not '$desktop'" >&2; return 1 ;;
  esac
  local setup_hint="run scripts/setup.sh"
  case $desktop in kde6 | gnome48*) setup_hint="run KELTO_WITH_REAL_DESKTOPS=1 scripts/setup.sh on Debian 13" ;; esac
  for tool in $compositor_tool Xwayland dbus-daemon gdbus pulseaudio pactl; do
    command -v "$tool" >/dev/null || { echo "real desktop: $tool is not installed ($setup_hint)" >&2; return 1; }
  done
  if [ "$family" = kde ]; then
    kde_backend=$(_real_kde_backend) ||
      { echo "real desktop: xdg-desktop-portal-kde is not installed ($setup_hint)" >&2; return 1; }
  else
    [ -x /usr/libexec/xdg-desktop-portal-gnome ] ||
      { echo "real desktop: xdg-desktop-portal-gnome is not installed ($setup_hint)" >&2; return 1; }
  fi
  [ -x /usr/libexec/xdg-desktop-portal ] || { echo "real desktop: xdg-desktop-portal is not installed" >&2; return 1; }
  if [ "$(id -u)" -eq 0 ]; then
    _wayland_ensure_user || return 1
    _wayland_as_user=(runuser -u "$KELTO_WAYLAND_USER" -- env -i)
  else
    export KELTO_WAYLAND_USER=
    _wayland_as_user=(env -i)
  fi
  _real_reap_abandoned
  dir=$(mktemp -d /tmp/kelto-$desktop.XXXXXX)
  chmod 755 "$dir"
  echo "$BASHPID" >"$dir/owner"
  export KELTO_WAYLAND_DESKTOP_DIR=$dir
  _wayland_leaders=()
  runtime=$dir/runtime home=$dir/home
  mkdir -p "$runtime" "$home/.config" "$home/.local/share/applications" "$dir/pulse" "$dir/pulse-state"
  chmod 700 "$runtime"
  if [ -n "$KELTO_WAYLAND_USER" ]; then
    chown -R "$KELTO_WAYLAND_USER:" "$runtime" "$home" "$dir/pulse" "$dir/pulse-state"
    _wayland_grant_access "$_wayland_root/CMakeLists.txt" || { _real_fail "the source folder is out of reach"; return 1; }
    if [ -n "${KELTO_BUILD_DIR:-}" ]; then
      _wayland_grant_access "$KELTO_BUILD_DIR" || { _real_fail "the build folder is out of reach"; return 1; }
    fi
  fi
  [ -d /tmp/.X11-unix ] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; }
  export KELTO_WAYLAND_HOME=$home KELTO_REAL_DESKTOP=$desktop
  # Kelto's desktop file is there before the portal starts, as a package leaves it: the portal
  # learns of one installed later only when it next rescans, which a start right after may beat.
  sed "s|^Exec=kelto|Exec=${KELTO_BUILD_DIR:-$_wayland_root/build}/bin/kelto|" "$_wayland_root/resources/org.kelto.Kelto.desktop" \
    >"$home/.local/share/applications/org.kelto.Kelto.desktop"
  [ -z "$KELTO_WAYLAND_USER" ] || chown "$KELTO_WAYLAND_USER:" "$home/.local/share/applications/org.kelto.Kelto.desktop"

  local current=KDE
  [ "$family" = gnome ] && current=GNOME
  local socket=wayland-kelto-$desktop
  _real_env=(HOME="$home" USER="${KELTO_WAYLAND_USER:-$(id -un)}" LOGNAME="${KELTO_WAYLAND_USER:-$(id -un)}"
    PATH="/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin" LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime"
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CURRENT_DESKTOP="$current"
    XDG_SESSION_TYPE=wayland)

  # The session bus of this desktop; its services may be started on it as on a user's.
  bus_address=unix:path=$runtime/bus
  _wayland_spawn "$dir/dbus.log" "${_wayland_as_user[@]}" "${_real_env[@]}" \
    dbus-daemon --session --nofork --nopidfile --address="$bus_address" ||
    { _real_fail "the session bus did not start" "$dir/dbus.log"; return 1; }
  _real_env+=(DBUS_SESSION_BUS_ADDRESS="$bus_address")
  _real_wait 300 _real_has_owner org.freedesktop.DBus || { _real_fail "the session bus does not answer" "$dir/dbus.log"; return 1; }

  if [ "$gnome48" = 1 ]; then
    # gnome-shell wants a system bus (without one it stops at its start); a chroot has none until
    # one is started. The one an earlier session here started is gone, but not its socket.
    if ! dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetId >/dev/null 2>&1; then
      [ "$(id -u)" -eq 0 ] || { _real_fail "gnome-shell needs a system bus, and only root can start one"; return 1; }
      mkdir -p /run/dbus
      rm -f /run/dbus/system_bus_socket /run/dbus/pid
      _wayland_spawn "$dir/system-bus.log" dbus-daemon --system --nofork --nopidfile ||
        { _real_fail "the system bus did not start" "$dir/system-bus.log"; return 1; }
      _real_wait 300 test -S /run/dbus/system_bus_socket || { _real_fail "the system bus did not come up" "$dir/system-bus.log"; return 1; }
    fi
    # No welcome tour; new windows in the middle of the screen (where the tests click into them);
    # no hot corner, which opens the Activities overview (and gives it the keyboard focus) when
    # the pointer meets the top-left corner, as it does on its way to a click; and the choices a
    # person makes in GNOME's "Add Keyboard Shortcuts" dialog when Kelto first binds its shortcuts.
    local gs=org.gnome.settings-daemon.global-shortcuts
    _real_user_env gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999999'" &&
      _real_user_env gsettings set org.gnome.mutter center-new-windows true &&
      _real_user_env gsettings set org.gnome.desktop.interface enable-hot-corners false &&
      _real_user_env gsettings set $gs applications "['org.kelto.Kelto']" &&
      _real_user_env gsettings set $gs.application:/org/gnome/settings-daemon/global-shortcuts/org.kelto.Kelto/ shortcuts \
        "[('toggle-dictation', {'shortcuts': <['<Alt><Super>space']>, 'description': <'Start or stop dictation'>}),
          ('hold-to-talk', {'shortcuts': <['<Alt><Super>d']>, 'description': <'Dictate while held'>})]" ||
      { _real_fail "GNOME's settings could not be pre-seeded"; return 1; }
  fi

  # The compositor runs a command of ours that reports the displays it hands its clients.
  local env_file=$runtime/desktop.env
  cat >"$dir/report-env.sh" <<'SH'
#!/bin/sh
printf 'WAYLAND_DISPLAY=%s\nDISPLAY=%s\nXAUTHORITY=%s\n' "$WAYLAND_DISPLAY" "$DISPLAY" "$XAUTHORITY" >"$1.part" && mv "$1.part" "$1"
exec sleep infinity
SH
  chmod 755 "$dir/report-env.sh"
  if [ "$desktop" = kde6 ]; then
    # KWin 6 wants PipeWire running, and grants the portal backend its privileged interfaces only
    # when an application menu exists.
    _wayland_spawn "$dir/pipewire.log" "${_wayland_as_user[@]}" "${_real_env[@]}" pipewire ||
      { _real_fail "PipeWire did not start" "$dir/pipewire.log"; return 1; }
    mkdir -p "$home/.config/menus"
    cat >"$home/.config/menus/applications.menu" <<'MENU'
<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN" "http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd">
<Menu><Name>Applications</Name><DefaultAppDirs/><Include><All/></Include></Menu>
MENU
    [ -z "$KELTO_WAYLAND_USER" ] || chown -R "$KELTO_WAYLAND_USER:" "$home/.config/menus"
  fi
  if [ "$family" = kde ]; then
    # The packaged binary carries a file capability that these machines' bounding set lacks, so
    # exec fails; a plain copy drops it.
    cp /usr/bin/kwin_wayland "$dir/kwin_wayland"
    chmod 755 "$dir/kwin_wayland"
    _wayland_spawn "$dir/compositor.log" "${_wayland_as_user[@]}" "${_real_env[@]}" KWIN_COMPOSE=Q \
      QT_QPA_PLATFORM=wayland "$dir/kwin_wayland" --virtual --width 1280 --height 800 --socket "$socket" \
      --xwayland "$dir/report-env.sh $env_file" ||
      { _real_fail "KWin did not start" "$dir/compositor.log"; return 1; }
  elif [ "$gnome48" = 1 ]; then
    # mutter alone cannot serve applications' shortcuts: the shell does. --no-x11: no Xwayland,
    # not even on demand.
    local no_x11=()
    [ "$xwayland" = 1 ] || no_x11=(--no-x11)
    _wayland_spawn "$dir/compositor.log" "${_wayland_as_user[@]}" "${_real_env[@]}" \
      gnome-shell --headless --wayland "${no_x11[@]}" --virtual-monitor 1280x800 --wayland-display "$socket" ||
      { _real_fail "gnome-shell did not start" "$dir/compositor.log"; return 1; }
  else
    _wayland_spawn "$dir/compositor.log" "${_wayland_as_user[@]}" "${_real_env[@]}" \
      mutter --headless --wayland --virtual-monitor 1280x800 --wayland-display "$socket" ||
      { _real_fail "mutter did not start" "$dir/compositor.log"; return 1; }
  fi
  local compositor_group=${_wayland_leaders[-1]}
  export WAYLAND_DISPLAY=$runtime/$socket
  for _ in $(seq 1 900); do
    [ -S "$WAYLAND_DISPLAY" ] && break
    _wayland_group_alive "$compositor_group" || break
    sleep 0.1
  done
  [ -S "$WAYLAND_DISPLAY" ] || { _real_fail "the compositor did not come up" "$dir/compositor.log"; return 1; }
  if [ "$family" = kde ]; then
    for _ in $(seq 1 900); do
      [ -s "$env_file" ] && break
      _wayland_group_alive "$compositor_group" || break
      sleep 0.1
    done
    [ -s "$env_file" ] || { _real_fail "KWin did not start its session" "$dir/compositor.log"; return 1; }
    DISPLAY=$(sed -n 's/^DISPLAY=//p' "$env_file")
    XAUTHORITY=$(sed -n 's/^XAUTHORITY=//p' "$env_file")
  else
    # mutter starts Xwayland on demand and names its display in the log.
    _real_user_env WAYLAND_DISPLAY="$WAYLAND_DISPLAY" gdbus wait --session --timeout 60 org.gnome.Mutter.RemoteDesktop ||
      { _real_fail "mutter's remote desktop did not come up" "$dir/compositor.log"; return 1; }
    DISPLAY=$(grep -o 'Using public X11 display :[0-9]*' "$dir/compositor.log" | head -n 1 | sed 's/.*display //')
    XAUTHORITY=$(find "$runtime" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -n 1)
  fi
  if [ "$gnome48" = 1 ]; then
    # The shell opens its overview at start, and it holds the keyboard focus: an Escape closes it.
    _real_user_env /usr/bin/python3 "$_wayland_root/tests/helpers/gnome_close_overview.py" 120 >"$dir/overview.log" 2>&1 ||
      { _real_fail "GNOME's start-up overview did not close" "$dir/overview.log"; return 1; }
  fi
  if [ "$xwayland" = 1 ]; then
    [ -n "$DISPLAY" ] || { _real_fail "the compositor started no Xwayland" "$dir/compositor.log"; return 1; }
    export DISPLAY XAUTHORITY
    _real_env+=(DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY")
  else
    [ -z "$DISPLAY" ] || { _real_fail "the compositor started Xwayland on $DISPLAY although told not to" "$dir/compositor.log"; return 1; }
    unset DISPLAY XAUTHORITY
  fi
  export XDG_RUNTIME_DIR=$runtime
  _real_env+=(WAYLAND_DISPLAY="$WAYLAND_DISPLAY")
  _real_user_env dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME >/dev/null 2>&1 || true

  # The portal's backend first (the portal asks it what it offers when it starts), then the portal.
  # The portal must offer what Kelto uses: a backend that lost the display (GNOME 48 drops a
  # backend's connection when another opens one) or came up with only settings leaves it without;
  # both are started again then, as a user's session restarts a portal that failed.
  local offers=(RemoteDesktop) portal_try iface missing
  [ "$desktop" = gnome ] || offers+=(GlobalShortcuts)
  # Without Xwayland the portal's clipboard is the only road to the clipboard.
  [ "$xwayland" = 1 ] || offers+=(Clipboard)
  for portal_try in 1 2 3; do
    if [ "$family" = kde ]; then
      _wayland_spawn "$dir/portal-backend.log" "${_wayland_as_user[@]}" "${_real_env[@]}" QT_QPA_PLATFORM=wayland \
        "$kde_backend" ||
        { _real_fail "xdg-desktop-portal-kde did not start" "$dir/portal-backend.log"; return 1; }
      _real_wait 600 _real_has_owner org.freedesktop.impl.portal.desktop.kde ||
        { _real_fail "xdg-desktop-portal-kde did not come up" "$dir/portal-backend.log"; return 1; }
    else
      # GNOME 48's backend serves only settings when GDK_BACKEND is forced (it finds Wayland
      # itself), or when the shell's service channel, its road to the display, is not up yet.
      local gdk_backend=(GDK_BACKEND=wayland)
      if [ "$gnome48" = 1 ]; then
        gdk_backend=()
        _real_wait 600 eval '_real_has_owner org.gnome.Mutter.ServiceChannel || ! _wayland_group_alive '"$compositor_group" &&
        _wayland_group_alive "$compositor_group" &&
        _real_has_owner org.gnome.Mutter.ServiceChannel ||
          { _real_fail "gnome-shell's service channel did not come up" "$dir/compositor.log"; return 1; }
      fi
      # Early in the shell's start the backend may still find no display it can use (it then serves
      # only settings, for good): started again until it finds one.
      local attempt
      for attempt in 1 2 3 4 5; do
        _wayland_spawn "$dir/portal-backend.log" "${_wayland_as_user[@]}" "${_real_env[@]}" "${gdk_backend[@]}" \
          /usr/libexec/xdg-desktop-portal-gnome ||
          { _real_fail "xdg-desktop-portal-gnome did not start" "$dir/portal-backend.log"; return 1; }
        _real_wait 600 _real_has_owner org.freedesktop.impl.portal.desktop.gnome ||
          { _real_fail "xdg-desktop-portal-gnome did not come up" "$dir/portal-backend.log"; return 1; }
        grep -q 'exposing settings only' "$dir/portal-backend.log" || break
        [ "$attempt" -lt 5 ] || { _real_fail "xdg-desktop-portal-gnome found no display it could use" "$dir/portal-backend.log"; return 1; }
        kill -TERM -- "-${_wayland_leaders[-1]}" 2>/dev/null
        _real_wait 100 eval '! _real_has_owner org.freedesktop.impl.portal.desktop.gnome'
        unset '_wayland_leaders[-1]'
        sleep 1 # not a wait: gives the shell time before the next try
      done
    fi
    _wayland_spawn "$dir/portal.log" "${_wayland_as_user[@]}" "${_real_env[@]}" /usr/libexec/xdg-desktop-portal ||
      { _real_fail "xdg-desktop-portal did not start" "$dir/portal.log"; return 1; }
    _real_wait 600 _real_has_owner org.freedesktop.portal.Desktop ||
      { _real_fail "xdg-desktop-portal did not come up" "$dir/portal.log"; return 1; }
    missing=
    for iface in "${offers[@]}"; do
      _real_wait 100 _real_portal_offers "$family" "$iface" || { missing=$iface; break; }
    done
    # GNOME 48's backend may lose its display just after its start and stay on the bus without
    # it (seen in 3 of 8 starts; once it then offered no keyboard by the time Kelto asked): a fresh
    # one while tries are left, else the one that still offers a keyboard.
    if [ -z "$missing" ] && [ "$portal_try" -lt 3 ] && grep -q 'Lost connection to Wayland compositor' "$dir/portal-backend.log"; then
      missing="remote keyboard (its backend lost the display)"
    fi
    [ -n "$missing" ] || break
    echo "real desktop: the portal offers no $missing (try $portal_try); its backend said:" >&2
    tail -n 5 "$dir/portal-backend.log" >&2
    [ "$portal_try" -lt 3 ] || { _real_fail "the portal offers no $missing" "$dir/portal.log"; return 1; }
    # The portal, then its backend: the last two groups started.
    local group
    for group in "${_wayland_leaders[-1]}" "${_wayland_leaders[-2]}"; do
      kill -TERM -- "-$group" 2>/dev/null
      _real_wait 100 eval '! _wayland_group_alive '"$group"
      kill -KILL -- "-$group" 2>/dev/null
    done
    unset '_wayland_leaders[-1]'
    unset '_wayland_leaders[-1]'
  done

  # KDE 6 asks before it lets a program type, in a dialog a headless session cannot show: the
  # permission a person gives there, for Kelto and for the test's own keyboard (no app id).
  if [ "$desktop" = kde6 ]; then
    local app
    for app in org.kelto.Kelto ""; do
      _real_gdbus --dest org.freedesktop.impl.portal.PermissionStore --object-path /org/freedesktop/impl/portal/PermissionStore \
        --method org.freedesktop.impl.portal.PermissionStore.SetPermission kde-authorized true remote-desktop "$app" "['yes']" \
        >/dev/null || { _real_fail "the remote keyboard could not be allowed in the permission store"; return 1; }
    done
  fi

  # PulseAudio in user mode, private to this run, on no bus.
  local pulse=$dir/pulse
  export PULSE_RUNTIME_PATH=$pulse PULSE_STATE_PATH=$dir/pulse-state PULSE_SERVER=unix:$pulse/native
  export KELTO_TEST_PIPE_SOURCE=$pulse/speech.fifo
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse/native
load-module module-null-sink sink_name=kelto_null sink_properties=device.description=Null
load-module module-pipe-source source_name=kelto_pipe file=$KELTO_TEST_PIPE_SOURCE format=s16le rate=16000 channels=1 source_properties="device.description='Test Pipe Microphone'"
set-default-source kelto_pipe
set-default-sink kelto_null
PA
  local pulse_env=(HOME="$home" PATH="/usr/bin:/bin" XDG_RUNTIME_DIR="$runtime" PULSE_RUNTIME_PATH="$pulse"
    PULSE_STATE_PATH="$dir/pulse-state" PULSE_SERVER="$PULSE_SERVER" DBUS_SESSION_BUS_ADDRESS=disabled:)
  _wayland_spawn "$dir/pulse.out" "${_wayland_as_user[@]}" "${pulse_env[@]}" \
    pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$dir/default.pa" --log-target=file:"$dir/pulse.log" ||
    { _real_fail "the PulseAudio server did not start" "$dir/pulse.out"; return 1; }
  _real_wait 400 "${_wayland_as_user[@]}" "${pulse_env[@]}" pactl info ||
    { _real_fail "the PulseAudio server did not start at $PULSE_SERVER" "$dir/pulse.out"; return 1; }

  # GNOME asks before it lets a program type (its remote-desktop dialog, at every start of a
  # portal session): a person's consent, given through the accessibility bus.
  if [ "$desktop" = gnome ]; then
    _wayland_spawn "$dir/approve.log" "${_wayland_as_user[@]}" "${_real_env[@]}" \
      /usr/bin/python3 "$_wayland_root/tests/helpers/approve_remote_desktop.py" ||
      { _real_fail "the consent helper did not start" "$dir/approve.log"; return 1; }
  fi

  export DBUS_SESSION_BUS_ADDRESS=$bus_address XDG_CURRENT_DESKTOP=$current XDG_SESSION_TYPE=wayland
  export XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
  echo "real desktop: $desktop WAYLAND_DISPLAY=$WAYLAND_DISPLAY DISPLAY=${DISPLAY:-none} bus=$bus_address user=${KELTO_WAYLAND_USER:-$(id -un)} logs in $dir"
}

stop_real_desktop() {
  local name saved dir=${KELTO_WAYLAND_DESKTOP_DIR:-}
  stop_wayland_desktop 2>/dev/null
  [ -z "$dir" ] || [ ! -e "$dir" ] || _real_remove "$dir"
  unset KELTO_REAL_DESKTOP
  for name in "${_real_exported[@]}"; do unset "$name"; done
  for saved in "${_real_saved[@]}"; do export "${saved%%=*}=${saved#*=}"; done
  _real_saved=()
}
