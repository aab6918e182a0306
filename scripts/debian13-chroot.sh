#!/usr/bin/env bash
# A Debian 13 (trixie) system in a chroot, made with debootstrap and cached, for building and
# testing Kelto on the other supported release from a Debian 12 host (run as root).
#
# As a command (each takes the chroot's lock: runs in parallel wait for one another):
#   scripts/debian13-chroot.sh ensure          make the chroot unless the cached one is current;
#                                              prints its folder
#   scripts/debian13-chroot.sh run CMD...      run CMD as root in the chroot, in the copy of this
#                                              source tree (/opt/kelto/kelto)
#   scripts/debian13-chroot.sh user CMD...     the same as the unprivileged user `kelto`, inside
#                                              a session bus of its own (dbus-run-session)
#   scripts/debian13-chroot.sh shell           an interactive root shell there
#   scripts/debian13-chroot.sh test            the test stage: the README's set-up (setup.sh),
#                                              the tests on the X11 test desktop (the package
#                                              build and its install with apt among them)
#   scripts/debian13-chroot.sh desktops NAME...  the real-desktop tests there (NAME: gnome48, which
#                                              also runs gnome48-noxwayland, or kde6),
#                                              in the desktops' layer (below): its set-up and build,
#                                              then each desktop in turn with its tests
#   scripts/debian13-chroot.sh fresh CMD...    run CMD as root in a new bare Debian 13 (debootstrap
#                                              only, no cache inside), removed afterwards: what a
#                                              user of a fresh machine sees (e.g. scripts/run.sh)
#
# Sourced, it gives the same as functions (for a script that runs several steps in one entry):
#   debian13_ensure            as `ensure`; sets DEBIAN13_ROOT
#   debian13_enter             mounts what the chroot needs (/proc, /sys, /dev, /dev/pts, /dev/shm,
#                              a fresh tmpfs on /run, the caches, ../shared read-only) and copies
#                              the source tree in. Call it in a private mount namespace
#                              (`unshare --mount --propagation private`), so nothing of it can
#                              outlive the caller, and pair it with debian13_teardown in an EXIT
#                              trap; the command form does both.
#   debian13_run CMD...        CMD as root in the chroot (cwd: the source copy)
#   debian13_run_as_user CMD...  CMD as `kelto` (uid 1000) with XDG_RUNTIME_DIR=/run/user/1000,
#                              inside dbus-run-session
#   debian13_teardown          ends what still runs in the chroot and unmounts, in reverse order
#
# The chroot lives in $KELTO_CACHE/debian13/root-<key> (KELTO_CACHE: /var/cache/kelto). The key
# is a hash of everything installed into it: the debootstrap recipe below, the base and extra
# packages, and the packages scripts/setup.sh installs on Debian 13 (they are installed when the
# chroot is made, so a warm chroot needs no download). A changed key makes a
# new chroot and removes the old ones. More packages (e.g. a desktop for other tests): add them
# to debian13_extra_packages below, or set KELTO_DEBIAN13_PACKAGES="pkg ..."; both enter the key.
# The real desktops (GNOME 48, KDE Plasma 6.3, what setup.sh installs with
# KELTO_WITH_REAL_DESKTOPS=1) are a layer of their own over that chroot, made on first use: an
# overlay in $KELTO_CACHE/debian13/desktops-<key> (keyed by the chroot's key and those packages)
# that holds only what they add, so the chroot other stages use stays as small as before. With
# KELTO_DEBIAN13_LAYER=desktops, run, user and shell enter that layer too.
# Downloaded .debs are kept in $KELTO_CACHE/debian13/debs and apt-archives, so a new key
# downloads only what changed. Kelto's own cache inside (/var/cache/kelto: the whisper.cpp build)
# is $KELTO_CACHE/debian13/kelto-cache on the host, and outlives any key.
set -euo pipefail

debian13_suite=trixie
debian13_mirror=${KELTO_DEBIAN13_MIRROR:-http://deb.debian.org/debian}
# What every user of the chroot needs besides setup.sh's packages: a session bus, the user tools.
debian13_base_packages=(ca-certificates dbus dbus-daemon passwd procps psmisc)
# Packages for other stages (desktops, portals); they enter the cache key.
debian13_extra_packages=()
# Where the source tree is copied to in the chroot; ../shared beside it when the host has one.
debian13_src=/opt/kelto/kelto
debian13_user=kelto
debian13_uid=1000

_d13_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_d13_tree=$(cd "$_d13_here/.." && pwd)
_d13_log() { printf '[debian13] %s\n' "$*" >&2; }
_d13_die() { printf '[debian13] error: %s\n' "$*" >&2; exit 1; }

if [ -z "${KELTO_CACHE:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then KELTO_CACHE=/var/cache/kelto; else KELTO_CACHE=$HOME/.cache/kelto; fi
fi
_d13_cache() { echo "$KELTO_CACHE/debian13"; }

# The packages beyond setup.sh's, in a stable order.
_d13_packages() {
  # shellcheck disable=SC2206
  local extra=(${KELTO_DEBIAN13_PACKAGES:-})
  printf '%s\n' "${debian13_base_packages[@]}" "${debian13_extra_packages[@]}" "${extra[@]}" | sed '/^$/d' | LC_ALL=C sort -u
}

# What setup.sh installs on Debian 13 (with the tests). Other edits of setup.sh leave the key alone.
_d13_setup_packages() {
  local release
  release=$(mktemp)
  printf 'ID=debian\nVERSION_CODENAME=%s\n' "$debian13_suite" >"$release"
  KELTO_OS_RELEASE=$release KELTO_WITH_TESTS=1 KELTO_WITH_REAL_DESKTOPS=${KELTO_WITH_REAL_DESKTOPS:-0} \
    KELTO_SETUP_STAGE=list-packages "$_d13_tree/scripts/setup.sh" | LC_ALL=C sort -u
  rm -f "$release"
}

debian13_key() {
  {
    echo "recipe 1 $debian13_suite minbase $debian13_mirror uid=$debian13_uid"
    _d13_packages
    _d13_setup_packages
  } | sha256sum | cut -c1-16
}

# The key of the desktops' layer: the chroot it lies over, and what set-up adds for the desktops.
debian13_desktops_key() {
  {
    echo "desktops 1 $(debian13_key)"
    KELTO_WITH_REAL_DESKTOPS=1 _d13_setup_packages
  } | sha256sum | cut -c1-16
}

_d13_mounted_below() { # dir: prints mount points at or below dir, deepest first
  awk -v d="$1" '$5 == d || index($5, d "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# Makes (or reuses) the chroot for the current key; sets DEBIAN13_ROOT.
debian13_ensure() {
  [ "$(id -u)" -eq 0 ] || _d13_die "making the Debian 13 chroot needs root"
  local cache key root lock started
  cache=$(_d13_cache)
  key=$(debian13_key)
  root=$cache/root-$key
  DEBIAN13_ROOT=$root
  export DEBIAN13_ROOT
  [ -f "$root/.kelto-complete" ] && return 0
  mkdir -p "$cache/debs" "$cache/apt-archives/partial" "$cache/kelto-cache"
  exec {lock}>"$cache/.make.lock"
  flock "$lock"
  if [ ! -f "$root/.kelto-complete" ]; then
    command -v debootstrap >/dev/null || _d13_die "debootstrap is not installed (scripts/setup.sh installs it)"
    started=$(date +%s)
    _d13_log "making the Debian 13 chroot $root"
    [ -z "$(_d13_mounted_below "$root")" ] || _d13_die "something is still mounted below $root"
    rm -rf "$root"
    # A chroot made for another package list is taken over and brought to this one: set-up
    # installs only what is missing, so a changed list costs its new packages, not a new system.
    local previous="" candidate
    for candidate in "$cache"/root-*; do
      [ "$candidate" != "$root" ] && [ -f "$candidate/.kelto-complete" ] || continue
      [ -z "$(_d13_mounted_below "$candidate")" ] && flock -n "$candidate.lock" true || continue
      previous=$candidate
    done
    if [ -n "$previous" ]; then
      _d13_log "bringing $previous up to the current package list"
      rm -f "$previous/.kelto-complete"
      mv "$previous" "$root"
    else
      debootstrap --variant=minbase --cache-dir="$cache/debs" "$debian13_suite" "$root" "$debian13_mirror" \
        >"$cache/debootstrap.log" 2>&1 || { tail -n 30 "$cache/debootstrap.log" >&2; _d13_die "debootstrap failed (log: $cache/debootstrap.log)"; }
    fi
    # No services start while packages are installed, and dpkg does not sync every file it
    # writes: a chroot that breaks half-way is made again anyway.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/kelto-unsafe-io"
    # The packages, in a mount namespace of their own that ends with this step.
    local packages
    packages=$(_d13_packages | tr '\n' ' ')
    unshare --mount --propagation private -- env DEBIAN13_ROOT="$root" KELTO_CACHE="$KELTO_CACHE" \
      bash -c 'set -euo pipefail; source "$1"; trap debian13_teardown EXIT; debian13_enter
               debian13_run bash -c "export DEBIAN_FRONTEND=noninteractive; apt-get update -q >/dev/null &&
                 apt-get install -y -q --no-install-recommends $2 >/dev/null &&
                 KELTO_SETUP_STAGE=packages scripts/setup.sh >/var/log/kelto-packages.log 2>&1 &&
                 { id -u '"$debian13_user"' >/dev/null 2>&1 ||
                   useradd --create-home --uid '"$debian13_uid"' --user-group --shell /bin/bash '"$debian13_user"'; }"' \
      _ "$_d13_here/debian13-chroot.sh" "$packages" ||
      { tail -n 30 "$root/var/log/kelto-packages.log" >&2 2>/dev/null; _d13_die "installing the packages into the chroot failed"; }
    local old
    for old in "$cache"/root-*; do
      [ "$old" != "$root" ] && [ -d "$old" ] || continue
      if [ -z "$(_d13_mounted_below "$old")" ] && flock -n "$old.lock" true; then
        _d13_log "removing the outdated chroot $old"
        rm -rf "$old" "$old.lock"
      fi
    done
    touch "$root/.kelto-complete"
    _d13_log "chroot made in $(( $(date +%s) - started )) s ($(du -sh "$root" | cut -f1))"
  fi
  flock -u "$lock"
  exec {lock}>&-
}

# Makes (or reuses) the desktops' layer over the current chroot; sets DEBIAN13_ROOT to where the
# layered system appears once entered, and DEBIAN13_LOWER to the chroot below it. The caller holds
# the chroot's lock while it uses the layer: an overlay's lower folder must not change under it.
debian13_desktops_ensure() {
  debian13_ensure
  local cache key layer lock started old
  cache=$(_d13_cache)
  key=$(debian13_desktops_key)
  layer=$cache/desktops-$key
  DEBIAN13_LOWER=$DEBIAN13_ROOT
  DEBIAN13_ROOT=$layer/root
  export DEBIAN13_LOWER DEBIAN13_ROOT
  [ -f "$layer/.kelto-complete" ] && return 0
  exec {lock}>"$cache/.make.lock"
  flock "$lock"
  if [ ! -f "$layer/.kelto-complete" ]; then
    started=$(date +%s)
    _d13_log "making the desktops' layer $layer"
    [ -z "$(_d13_mounted_below "$layer")" ] || _d13_die "something is still mounted below $layer"
    rm -rf "$layer"
    mkdir -p "$layer/upper" "$layer/work" "$layer/root"
    unshare --mount --propagation private -- env DEBIAN13_ROOT="$DEBIAN13_ROOT" DEBIAN13_LOWER="$DEBIAN13_LOWER" \
      KELTO_CACHE="$KELTO_CACHE" \
      bash -c 'set -euo pipefail; source "$1"; trap debian13_teardown EXIT; debian13_enter
               debian13_run bash -c "KELTO_WITH_REAL_DESKTOPS=1 KELTO_SETUP_STAGE=packages scripts/setup.sh \
                 >/var/log/kelto-desktop-packages.log 2>&1"' \
      _ "$_d13_here/debian13-chroot.sh" ||
      { tail -n 30 "$layer/upper/var/log/kelto-desktop-packages.log" >&2 2>/dev/null
        _d13_die "installing the desktops into their layer failed"; }
    for old in "$cache"/desktops-*; do
      [ "$old" != "$layer" ] && [ -d "$old" ] || continue
      if [ -z "$(_d13_mounted_below "$old")" ]; then
        _d13_log "removing the outdated layer $old"
        rm -rf "$old"
      fi
    done
    touch "$layer/.kelto-complete"
    _d13_log "desktops' layer made in $(( $(date +%s) - started )) s ($(du -sh "$layer/upper" | cut -f1))"
  fi
  flock -u "$lock"
  exec {lock}>&-
}

_d13_mounts=()
_d13_mount() { # mount-args... target
  mount "$@"
  _d13_mounts+=("${*: -1}")
}

# Mounts and copies the tree in. Run it in a private mount namespace.
debian13_enter() {
  local root=${DEBIAN13_ROOT:?call debian13_ensure first} cache d
  cache=$(_d13_cache)
  if [ -n "${DEBIAN13_LOWER:-}" ]; then
    _d13_mount -t overlay overlay \
      -o "lowerdir=$DEBIAN13_LOWER,upperdir=$(dirname "$root")/upper,workdir=$(dirname "$root")/work" "$root"
  fi
  # Each namespace starts with the host's mounts: a mount below the root left over by a process
  # of another namespace is not one of ours and is not touched.
  _d13_mount --bind /proc "$root/proc"
  _d13_mount --bind /sys "$root/sys"
  _d13_mount --bind /dev "$root/dev"
  _d13_mount --bind /dev/pts "$root/dev/pts"
  _d13_mount --bind /dev/shm "$root/dev/shm"
  # A fresh /run: what packages left in the image's /run must not look like a running system.
  _d13_mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run"
  mkdir -p "$root/run/lock" "$root/run/user/$debian13_uid" "$root/run/dbus"
  chmod 1777 "$root/run/lock"
  chown "$debian13_uid:$debian13_uid" "$root/run/user/$debian13_uid"
  chmod 700 "$root/run/user/$debian13_uid"
  mkdir -p "$root/var/cache/kelto" "$root/var/cache/apt/archives"
  if [ -z "${_D13_FRESH:-}" ]; then
    _d13_mount --bind "$cache/kelto-cache" "$root/var/cache/kelto"
    _d13_mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
    # whisper.cpp's finished builds from the host's cache, read-only: the same libraries the
    # package ships (they need nothing newer than Debian 12 has), so the stage does not build
    # them a second time. A bare Debian 13 (fresh) builds its own, as a user's machine does.
    for d in "$KELTO_CACHE"/whisper.cpp-*; do
      [ -d "$d" ] && [ -f "$d/.complete" ] || continue
      mkdir -p "$root/var/cache/kelto/$(basename "$d")"
      _d13_mount --bind "$d" "$root/var/cache/kelto/$(basename "$d")"
      mount -o remount,bind,ro "$root/var/cache/kelto/$(basename "$d")"
    done
  fi
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  _d13_trust_host_authorities "$root"
  # X servers also listen on abstract sockets, which the chroot shares with the host: the host's
  # socket folder keeps a test desktop in here from taking a display number in use out there.
  [ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
  [ -d "$root/tmp/.X11-unix" ] || install -d -m 1777 "$root/tmp/.X11-unix"
  _d13_mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  # The source tree: a copy (the chroot must not write into the host's build folders), kept in
  # step with deletions so that CMake's globs see the same files; its build folders stay.
  mkdir -p "$root$debian13_src"
  rsync -a --delete --exclude=/.git --filter=':- .gitignore' "$_d13_tree/" "$root$debian13_src/"
  d=$(cd "$_d13_tree/.." && pwd)/shared
  if [ -d "$d" ]; then
    mkdir -p "$root$(dirname "$debian13_src")/shared"
    _d13_mount --bind "$d" "$root$(dirname "$debian13_src")/shared"
    mount -o remount,bind,ro "$root$(dirname "$debian13_src")/shared"
  fi
}

# The chroot trusts the certificate authorities the host added (a network that re-signs TLS
# with a local authority), like any machine on that network.
_d13_trust_host_authorities() { # root
  local root=$1 dir=/usr/local/share/ca-certificates changed=0 f
  compgen -G "$dir/*.crt" >/dev/null || return 0
  mkdir -p "$root$dir"
  for f in "$dir"/*.crt; do
    cmp -s "$f" "$root$f" || { cp "$f" "$root$f"; changed=1; }
  done
  if [ "$changed" = 1 ] && [ -x "$root/usr/sbin/update-ca-certificates" ]; then
    chroot "$root" /usr/sbin/update-ca-certificates >/dev/null 2>&1 || true
  fi
}

_d13_env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM="${TERM:-dumb}")
# Where the host's programs find those authorities and its proxy, the chroot's do too.
for _d13_var in NODE_EXTRA_CA_CERTS SSL_CERT_FILE CURL_CA_BUNDLE GIT_SSL_CAINFO \
  http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  [ -z "${!_d13_var:-}" ] || _d13_env+=("$_d13_var=${!_d13_var}")
done
unset _d13_var

debian13_run() {
  local root=${DEBIAN13_ROOT:?call debian13_ensure first}
  chroot "$root" /usr/bin/env -i "${_d13_env[@]}" HOME=/root USER=root LOGNAME=root \
    ${KELTO_JOBS:+KELTO_JOBS=$KELTO_JOBS} \
    /bin/bash -c 'cd "$0" && exec "$@"' "$debian13_src" "$@"
}

debian13_run_as_user() {
  local root=${DEBIAN13_ROOT:?call debian13_ensure first}
  chroot --userspec="$debian13_uid:$debian13_uid" "$root" /usr/bin/env -i "${_d13_env[@]}" \
    HOME="/home/$debian13_user" USER="$debian13_user" LOGNAME="$debian13_user" \
    XDG_RUNTIME_DIR="/run/user/$debian13_uid" \
    dbus-run-session -- "$@"
}

# Ends the processes still running in the chroot, then unmounts (deepest first).
debian13_teardown() {
  local root=${DEBIAN13_ROOT:-} pid link i
  [ -n "$root" ] || return 0
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}; pid=${pid%/root}
    [ "$pid" != $$ ] || continue
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && kill -TERM "$pid" 2>/dev/null || true
  done
  for _ in $(seq 1 50); do
    local left=0
    for link in /proc/[0-9]*/root; do
      [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && left=1 && break
    done
    [ "$left" = 0 ] && break
    sleep 0.1
  done
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}; pid=${pid%/root}
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && kill -KILL "$pid" 2>/dev/null || true
  done
  for ((i = ${#_d13_mounts[@]} - 1; i >= 0; i--)); do
    umount "${_d13_mounts[i]}" 2>/dev/null || umount -l "${_d13_mounts[i]}" 2>/dev/null || true
  done
  _d13_mounts=()
}

# The test stage, run inside: the README's set-up, then the tests on the X11 test desktop.
_d13_test_inside() {
  debian13_run bash -c '
    set -uo pipefail
    started=$(date +%s)
    scripts/setup.sh || { echo "set-up failed on Debian 13"; exit 1; }
    echo "[debian13] set-up and build took $(( $(date +%s) - started )) s"
    source scripts/test-desktop.sh
    start_test_desktop || { echo "the test desktop did not start on Debian 13"; exit 1; }
    trap stop_test_desktop EXIT
    cd build
    KELTO_PACKAGE_OTHER_PROCESSORS=0 ctest --output-on-failure -j "${KELTO_JOBS:-$(nproc)}" -LE "wayland|realdesktop"
    status=$?
    # A test that cannot run here is counted as skipped: say which, and insist on the package check.
    grep -h "^kelto-skip: " Testing/Temporary/LastTest.log | sort -u | sed "s/^kelto-skip: /[debian13] skipped: /"
    if ! grep -q "^== lintian" Testing/Temporary/LastTest.log; then
      echo "[debian13] the package was not built and installed (e2e_package did not run)"
      status=1
    fi
    exit $status
  '
}

# The real-desktop tests, run inside the desktops' layer: set-up and build, then per desktop its
# session (scripts/test-real-desktop.sh) and the tests labelled realdesktop.
_d13_desktops_inside() { # name...
  # In the background, so that a TERM to this script ends it now (its trap ends what runs inside),
  # not once every desktop has had its turn.
  debian13_run bash -c '
    set -uo pipefail
    started=$(date +%s)
    # Only what these tests run is built: the rest is the test stage'"'"'s.
    KELTO_WITH_REAL_DESKTOPS=1 KELTO_BUILD_TARGETS="kelto test_e2e_real_desktops" scripts/setup.sh ||
      { echo "set-up failed on Debian 13"; exit 1; }
    echo "[debian13] set-up and build took $(( $(date +%s) - started )) s"
    source scripts/test-wayland.sh
    source scripts/test-real-desktop.sh
    trap stop_real_desktop EXIT
    status=0
    # GNOME 48 runs again without Xwayland, where only the portal reaches the clipboard.
    desktops=()
    for desktop in "$@"; do
      desktops+=("$desktop")
      [ "$desktop" != gnome48 ] || desktops+=(gnome48-noxwayland)
    done
    for desktop in "${desktops[@]}"; do
      echo "== real desktop tests on Debian 13 ($desktop)"
      started=$(date +%s)
      if start_real_desktop "$desktop"; then
        # Here a test that skips for want of the desktop or the speech it dictates fails.
        (cd build && KELTO_TEST_REQUIRE="sphinx real-desktop" ctest --output-on-failure -L realdesktop) || status=1
        grep -h "^kelto-skip: " build/Testing/Temporary/LastTest.log | sort -u | sed "s/^kelto-skip: /[debian13] skipped: /"
        stop_real_desktop
        echo "[debian13] $desktop took $(( $(date +%s) - started )) s"
      else
        echo "the $desktop test desktop did not start on Debian 13"
        status=1
      fi
    done
    exit $status
  ' _ "$@" &
  wait $!
}

# A bare Debian 13 in a new folder (DEBIAN13_ROOT), for one use.
_d13_fresh() {
  local cache
  cache=$(_d13_cache)
  mkdir -p "$cache/debs"
  DEBIAN13_ROOT=$(mktemp -d "$cache/fresh-XXXXXX")
  export DEBIAN13_ROOT
  _d13_log "a bare Debian 13 in $DEBIAN13_ROOT"
  debootstrap --variant=minbase --cache-dir="$cache/debs" "$debian13_suite" "$DEBIAN13_ROOT" "$debian13_mirror" \
    >"$DEBIAN13_ROOT.log" 2>&1 || { tail -n 30 "$DEBIAN13_ROOT.log" >&2; _d13_die "debootstrap failed"; }
  printf '#!/bin/sh\nexit 101\n' >"$DEBIAN13_ROOT/usr/sbin/policy-rc.d"
  chmod 755 "$DEBIAN13_ROOT/usr/sbin/policy-rc.d"
}

_d13_remove_fresh() {
  local root=$1
  debian13_teardown
  [ -z "$(_d13_mounted_below "$root")" ] || { _d13_log "left $root: something is still mounted there"; return 0; }
  rm -rf "$root" "$root.log"
}

# The command form: one entry into the chroot, in a private mount namespace.
_d13_main() {
  local cmd=${1:-}
  [ -n "$cmd" ] || { sed -n '2,24p' "${BASH_SOURCE[0]}"; exit 2; }
  shift
  case $cmd in
    ensure) debian13_ensure; echo "$DEBIAN13_ROOT"; return 0 ;;
    run | user | shell | test | desktops) ;;
    fresh)
      [ "$(id -u)" -eq 0 ] || _d13_die "a chroot needs root"
      if [ -z "${_D13_IN_NAMESPACE:-}" ]; then
        _d13_fresh
        _D13_FRESH=1 _D13_IN_NAMESPACE=1 exec unshare --mount --propagation private -- "$0" fresh "$@"
      fi
      trap '_d13_remove_fresh "$DEBIAN13_ROOT"' EXIT
      trap 'exit 130' INT TERM
      debian13_enter
      debian13_run "$@"
      return ;;
    *) _d13_die "unknown command $cmd" ;;
  esac
  if [ "$cmd" = desktops ] || [ "${KELTO_DEBIAN13_LAYER:-}" = desktops ]; then
    [ "$cmd" != desktops ] || [ $# -gt 0 ] || _d13_die "which desktops? gnome48, kde6"
    debian13_desktops_ensure
  else
    debian13_ensure
  fi
  if [ -z "${_D13_IN_NAMESPACE:-}" ]; then
    # One user at a time: the copy of the tree and its build folder are shared (and a layer's
    # chroot must not change below it).
    exec {_d13_lock}>"${DEBIAN13_LOWER:-$DEBIAN13_ROOT}.lock"
    flock "$_d13_lock"
    _D13_IN_NAMESPACE=1 exec unshare --mount --propagation private -- "$0" "$cmd" "$@"
  fi
  trap debian13_teardown EXIT
  trap 'exit 130' INT TERM
  debian13_enter
  case $cmd in
    run) debian13_run "$@" ;;
    user) debian13_run_as_user "$@" ;;
    shell) debian13_run bash -i ;;
    test) _d13_test_inside ;;
    desktops) _d13_desktops_inside "$@" ;;
  esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  _d13_main "$@"
fi
