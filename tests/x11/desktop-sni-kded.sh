#!/usr/bin/env bash
# KDE's layout of the tray: a StatusNotifierWatcher apart from the panel that hosts the items,
# which goes on saying that a host is registered after the panel has gone (stand-ins for both
# on a private session bus, Xvfb without an X11 tray). The log window must come when the host
# goes, and go again when a host is back.
#
#   tests/x11/desktop-sni-kded.sh <mailnook>
#
# Exit code 77 (a skipped test for CTest) when one of the tools is missing.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <mailnook>" >&2
    exit 2
fi
program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/../desktop/session.sh"

require_tools Xvfb dbus-daemon gdbus xdotool python3
find_dbus_python

work=$(mktemp -d)
xvfb_pid=
bus_pid=
watcher_pid=
host_pid=
program_pid=
# Only the processes started here are ended, each by its own id.
cleanup() {
    end_processes $program_pid $host_pid $watcher_pid $bus_pid $xvfb_pid
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/program.log" ] && sed 's/^/program: /' "$work/program.log" >&2
    [ -f "$work/stand-ins.log" ] && sed 's/^/stand-ins: /' "$work/stand-ins.log" >&2
    exit 1
}

mkdir -p "$work/home" "$work/config/Quillmoor" "$work/runtime" "$work/spool/Mail" "$work/spool/History"
chmod 700 "$work/runtime"
read -r smtp_port pop3_port < <(free_ports 2)
printf '[Network]\nListenAddress=127.0.0.1\nSmtpPort=%s\nPop3Port=%s\nImapPort=0\n' "$smtp_port" "$pop3_port" \
    >"$work/config/Quillmoor/Mailnook.conf"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
unset SESSION_MANAGER

start_xvfb "$work"
start_session_bus "$work" --config-file="$here/../desktop/private-bus.conf"

name_is_owned() {
    gdbus call --session --timeout 2 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
watcher_property() {
    gdbus call --session --timeout 5 --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "$1"
}
start_host() {
    "$dbus_python" "$here/../desktop/sni-stand-in.py" host >>"$work/stand-ins.log" 2>&1 &
    host_pid=$!
    wait_for "the host's name" name_is_owned "org.kde.StatusNotifierHost-$host_pid"
}
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
has_window_named() { [ -n "$(window_named "$1")" ]; }
lacks_window_named() { ! has_window_named "$1"; }
item_registered() { watcher_property RegisteredStatusNotifierItems 2>/dev/null | grep -q "'[^']"; }

"$dbus_python" "$here/../desktop/sni-stand-in.py" watcher >>"$work/stand-ins.log" 2>&1 &
watcher_pid=$!
wait_for "the watcher" name_is_owned org.kde.StatusNotifierWatcher
start_host

(cd "$work/spool" && exec "$program") >"$work/program.log" 2>&1 &
program_pid=$!
wait_for "the item to register" item_registered
sleep 1
lacks_window_named "Mailnook - Log Window" || fail "the log window is shown beside a host"

# The panel goes, the watcher stays and still says a host is registered.
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true
host_pid=
watcher_property IsStatusNotifierHostRegistered | grep -q true || fail "the watcher stand-in forgot its host"
wait_for "the log window once the host has gone" has_window_named "Mailnook - Log Window"

# A panel comes back: the icon is up again and the window goes.
start_host
wait_for "the log window to go with the new host" lacks_window_named "Mailnook - Log Window"

kill "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo PASS
