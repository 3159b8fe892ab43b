#!/usr/bin/env bash
# The tray on Wayland: sway on its headless back end with swaybar, whose tray is a
# StatusNotifierItem host, and a private session bus. The program starts before the bar; the
# test checks that the log window is shown while there is no tray and goes once the bar is up,
# then drives the item over D-Bus as the bar does (ContextMenu, whose menu must float at its own
# size, then Activate) and ends with Shutdown from the exported menu.
#
#   tests/wayland/desktop-sway.sh <mailnook>
#
# sway refuses to run as root: run as root, the test runs as the user nobody. Exit code 77 (a
# skipped test for CTest) when a tool or Qt's Wayland platform is missing.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <mailnook>" >&2
    exit 2
fi

session=${MAILNOOK_DESKTOP_SESSION:-$(dirname "$(realpath "$0")")/../desktop/session.sh}
source "$session"
require_tools sway swaybar swaymsg dbus-daemon gdbus setpriv python3
if ! compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null; then
    echo "SKIP: Qt's Wayland platform is not installed (qt6-wayland, see tools/packages.txt)"
    exit 77
fi

# As root: a folder of nobody's with a copy of the program, and the rest of the test as nobody.
if [ "$(id -u)" -eq 0 ]; then
    work=$(mktemp -d)
    cp "$1" "$work/mailnook"
    cp "$0" "$work/desktop-sway.sh"
    cp "$session" "$work/session.sh"
    chown -R nobody:nogroup "$work"
    chmod 755 "$work"
    exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
        env -i PATH="$PATH" MAILNOOK_SWAY_WORK="$work" MAILNOOK_DESKTOP_SESSION="$work/session.sh" \
        bash "$work/desktop-sway.sh" "$work/mailnook"
fi
program=$(realpath "$1")
work=${MAILNOOK_SWAY_WORK:-$(mktemp -d)}

bus_pid=
sway_pid=
program_pid=
# Only the processes started here are ended, each by its own id; sway ends its bar.
cleanup() {
    end_processes $program_pid $sway_pid $bus_pid
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/program.log" ] && sed 's/^/program: /' "$work/program.log" >&2
    [ -f "$work/sway.log" ] && grep -v '^\s*$' "$work/sway.log" | tail -20 | sed 's/^/sway: /' >&2
    exit 1
}

mkdir -p "$work/runtime" "$work/config/Quillmoor" "$work/spool/Mail" "$work/spool/History"
chmod 700 "$work/runtime"
read -r smtp_port pop3_port < <(free_ports 2)
printf '[Network]\nListenAddress=127.0.0.1\nSmtpPort=%s\nPop3Port=%s\nImapPort=0\n' "$smtp_port" "$pop3_port" \
    >"$work/config/Quillmoor/Mailnook.conf"

# The bar starts only when the test says so, to find the program already running.
cat >"$work/late-swaybar" <<EOF
#!/bin/sh
while [ ! -e "$work/start-bar" ]; do sleep 0.1; done
exec swaybar "\$@"
EOF
chmod +x "$work/late-swaybar"
cat >"$work/sway.conf" <<EOF
output HEADLESS-1 resolution 1024x768
bar {
    position top
    tray_output *
    swaybar_command $work/late-swaybar
}
EOF

export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
unset DISPLAY WAYLAND_DISPLAY

start_session_bus "$work"

WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
sway_is_up() { compgen -G "$work/runtime/sway-ipc.*.sock" >/dev/null && compgen -G "$work/runtime/wayland-*" >/dev/null; }
wait_for "sway" sway_is_up
SWAYSOCK=$(compgen -G "$work/runtime/sway-ipc.*.sock" | head -1)
WAYLAND_DISPLAY=$(basename "$(compgen -G "$work/runtime/wayland-[0-9]" | head -1)")
export SWAYSOCK WAYLAND_DISPLAY

bus_call() { # destination path method arguments...
    local destination=$1 path=$2 method=$3
    shift 3
    gdbus call --session --timeout 5 --dest "$destination" --object-path "$path" --method "$method" "$@"
}
item=
item_registered() {
    item=$(bus_call org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null | grep -o "'[^']*'" | tr -d "'" | head -1) || true
    [ -n "$item" ]
}
# The titles of the windows sway shows.
windows() {
    swaymsg -t get_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("type") in ("con", "floating_con") and node.get("name") and node.get("pid"):
        print(node["name"])
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))'
}
has_log_window() { windows | grep -qx "Mailnook - Log Window"; }
lacks_log_window() { ! has_log_window; }
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }

(cd "$work/spool" && QT_QPA_PLATFORM=wayland exec "$program") >"$work/program.log" 2>&1 &
program_pid=$!
wait_for "the log window shown without a tray" has_log_window

touch "$work/start-bar"
wait_for "the item to register with swaybar's watcher" item_registered
wait_for "the log window to go once the tray is up" lacks_log_window
service=${item%%/*}
path=/${item#*/}

menu_path=$(bus_call "$service" "$path" org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu \
    | grep -o "'/[^']*'" | tr -d "'")
[ "$menu_path" != /NO_DBUSMENU ] || fail "the item exports no menu"
layout=$(bus_call "$service" "$menu_path" com.canonical.dbusmenu.GetLayout 0 -- -1 '[]') || fail "GetLayout"
shutdown_id=$(python3 -c '
import re, sys
for entry in re.finditer(r"\((\d+), \{[^}]*'"'"'label'"'"': <'"'"'Shutdown'"'"'>", sys.argv[1]):
    print(entry.group(1))
' "$layout")
[ -n "$shutdown_id" ] || fail "no Shutdown in the exported menu: $layout"

# swaybar draws no menus: its right click is a ContextMenu call, which returns at once. The
# menu opens while no window of ours is shown, so it has no window to be transient for: it must
# still float, at its own small size, rather than be tiled over the whole output.
bus_call "$service" "$path" org.kde.StatusNotifierItem.ContextMenu 1000 10 >/dev/null \
    || fail "ContextMenu did not return while its menu is open"
menu_is_shown() { windows | grep -qx "Mailnook"; }
wait_for "the menu from ContextMenu" menu_is_shown
menu_state=$(swaymsg -t get_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("name") == "Mailnook" and node.get("pid"):
        print(node["type"], node["rect"]["width"], node["rect"]["height"])
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))')
read -r menu_type menu_width menu_height <<<"$menu_state"
[ "$menu_type" = floating_con ] || fail "the menu is not floating: $menu_state"
# Four items and a separator: far less than half of the 1024x768 output either way.
[ "$menu_width" -lt 400 ] && [ "$menu_height" -lt 300 ] || fail "the menu is not small: $menu_state"
swaymsg '[title="^Mailnook$"] kill' >/dev/null
lacks_menu() { ! menu_is_shown; }
wait_for "the menu to close" lacks_menu

bus_call "$service" "$path" org.kde.StatusNotifierItem.Activate 0 0 >/dev/null || fail "Activate"
wait_for "the log window from Activate" has_log_window


bus_call "$service" "$menu_path" com.canonical.dbusmenu.Event "$shutdown_id" clicked '<0>' 0 >/dev/null \
    || fail "the Shutdown event"
wait_for "Shutdown to end the program" program_ended
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"

echo "PASS"
