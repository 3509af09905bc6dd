#!/usr/bin/env bash
# Runs a test program against a real Secret Service: a private D-Bus session
# bus and a gnome-keyring-daemon unlocked with a throw-away password, both
# living in a temporary folder and torn down afterwards. Fails loudly when
# either cannot be brought up.
#   with_keyring.sh TEST_PROGRAM [ARGS...]
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: with_keyring.sh TEST_PROGRAM [ARGS...]" >&2
  exit 2
fi

fail() {
  echo "with_keyring: no Secret Service could be brought up: $*" >&2
  exit 1
}

for tool in dbus-daemon dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done

work="$(mktemp -d "${TMPDIR:-/tmp}/torvane-keyring.XXXXXX")" || fail "no temporary folder"
bus_pid=""
keyring_pid=""
cleanup() {
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null; wait "$keyring_pid" 2>/dev/null; fi
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null; wait "$bus_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM HUP

export HOME="$work/home"
export XDG_DATA_HOME="$work/data"
export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No display: the keyring must never try to show a prompt.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# A bus of our own that activates nothing: only the keyring started below serves on it.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$XDG_RUNTIME_DIR</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
  3>"$work/bus.addr" >"$work/bus.log" 2>&1 &
bus_pid=$!
# No clock bound on the waits: a start that never comes is CTest's time-out
# to end, so a loaded machine only makes the wait longer.
while :; do
  [ -s "$work/bus.addr" ] && break
  kill -0 "$bus_pid" 2>/dev/null || break
  sleep 0.05
done
DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/bus.addr" 2>/dev/null)"
export DBUS_SESSION_BUS_ADDRESS
if [ -z "$DBUS_SESSION_BUS_ADDRESS" ]; then
  cat "$work/bus.log" >&2
  fail "dbus-daemon did not start"
fi

password="torvane-test-$$-$RANDOM"
printf '%s' "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$work/keyring.log" 2>&1 &
keyring_pid=$!

# Wait until the keyring owns the Secret Service name (or has exited).
up=""
while :; do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    up=1
    break
  fi
  kill -0 "$keyring_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$up" ]; then
  cat "$work/keyring.log" >&2
  fail "gnome-keyring-daemon did not take org.freedesktop.secrets"
fi

export TORVANE_KEYRING_FIXTURE=1
"$@"
