#!/usr/bin/env bash
# Runs the keyring tests against a real Secret Service: a private session bus whose socket lies where a
# desktop session keeps it ($XDG_RUNTIME_DIR/bus), and a GNOME keyring unlocked for the run, all in a
# temporary home, so that the user's own keyring is never touched. Then the *WithoutBus* tests with
# no bus at all.
#   session_keyring.sh KEYRING_TESTS
set -euo pipefail
tests=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$XDG_RUNTIME_DIR/bus</listen>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
# The password comes on stdin: the login keyring is made and unlocked without a prompt.
eval "$(printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
"$1" --gtest_filter='-*WithoutBus*'
INSIDE
dbus-run-session --config-file="$work/bus.conf" -- bash "$work/inside.sh" "$tests" 2> >(grep -v 'fd limit' >&2)

env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work/none" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/none/bus" \
  "$tests" --gtest_filter='*WithoutBus*'
