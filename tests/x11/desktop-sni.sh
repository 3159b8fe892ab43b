#!/usr/bin/env bash
# The tray on a StatusNotifierItem host: Xvfb with openbox, a private session bus, and
# xfce4-panel with its status tray plugin, which owns org.kde.StatusNotifierWatcher. The
# program starts before the panel, as it does at login; the test checks that the log window is
# shown while there is no tray and hidden once the panel is up, then drives the item over D-Bus
# as a panel does (the exported menu, Activate, SecondaryActivate, ContextMenu, menu events),
# follows the icon's three states, restarts the panel and ends with Shutdown from the menu.
#
#   tests/x11/desktop-sni.sh <mailnook> <screenshot folder>
#
# Exit code 77 (a skipped test for CTest) when one of the tools is missing.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <mailnook> <screenshot folder>" >&2
    exit 2
fi
program=$(realpath "$1")
shots=$2
source "$(dirname "$(realpath "$0")")/../desktop/session.sh"

require_tools Xvfb openbox xfce4-panel dbus-daemon gdbus xdotool xprop xwininfo import python3

work=$(mktemp -d)
xvfb_pid=
bus_pid=
openbox_pid=
panel_pid=
program_pid=
holder_pid=
# Only the processes started here are ended, each by its own id. The bus starts the panel's
# settings daemon, which ends with the bus.
cleanup() {
    end_processes $holder_pid $program_pid $panel_pid $openbox_pid $bus_pid $xvfb_pid
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    save_failure_screen "$shots/sni-failure.png"
    xwininfo -root -tree 2>/dev/null | grep -i mailnook >&2 || true
    xprop -name "Mailnook - Log Window" WM_STATE _NET_WM_STATE >&2 || true
    [ -f "$work/program.log" ] && sed 's/^/program: /' "$work/program.log" >&2
    [ -f "$work/panel.log" ] && tail -20 "$work/panel.log" | sed 's/^/panel: /' >&2
    exit 1
}

mkdir -p "$shots" "$work/home" "$work/config/Quillmoor" "$work/runtime" "$work/spool/Mail" "$work/spool/History" \
    "$work/config/xfce4/xfconf/xfce-perchannel-xml"
chmod 700 "$work/runtime"
shots=$(realpath "$shots")

# One dark panel along the top holding only the status tray.
cat >"$work/config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        <value type="double" value="0.16"/>
        <value type="double" value="0.16"/>
        <value type="double" value="0.16"/>
        <value type="double" value="1"/>
      </property>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
EOF

read -r smtp_port pop3_port < <(free_ports 2)
printf '[Network]\nListenAddress=127.0.0.1\nSmtpPort=%s\nPop3Port=%s\nImapPort=0\n' "$smtp_port" "$pop3_port" \
    >"$work/config/Quillmoor/Mailnook.conf"

# Everything below, the bus's own children included, sees only the test's folders.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" XDG_CURRENT_DESKTOP=XFCE
unset SESSION_MANAGER

start_xvfb "$work"
start_session_bus "$work"

# A window mapped while the window manager is still starting can stay unmapped. Openbox names
# itself on the root window early in its start; the command given to --startup runs only once
# it has taken over the screen and is about to handle events.
openbox --startup "touch '$work/openbox-started'" >"$work/openbox.log" 2>&1 &
openbox_pid=$!
wait_for "openbox to finish starting" test -e "$work/openbox-started"

bus_call() { # destination path method arguments...
    local destination=$1 path=$2 method=$3
    shift 3
    gdbus call --session --timeout 5 --dest "$destination" --object-path "$path" --method "$method" "$@"
}
watcher_items() {
    bus_call org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null | grep -o "'[^']*'" | tr -d "'" || true
}
# The item's bus name and object path, once it has registered with the watcher.
item_service=
item_path=
item_registered() {
    local item
    item=$(watcher_items | head -1)
    [ -n "$item" ] || return 1
    item_service=${item%%/*}
    item_path=/${item#*/}
}
item_property() { bus_call "$item_service" "$item_path" org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"; }
tooltip_is() { item_property ToolTip 2>/dev/null | grep -qF "'$1'"; }

visible_windows() { xdotool search --onlyvisible --class Mailnook 2>/dev/null | sort || true; }
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
has_window_named() { [ -n "$(window_named "$1")" ]; }
lacks_window_named() { ! has_window_named "$1"; }
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }

start_panel() {
    xfce4-panel --disable-wm-check >>"$work/panel.log" 2>&1 &
    panel_pid=$!
}

# Presses Escape in a window until it is gone. A new window takes keys only some time after the
# window manager has focused it, and a press before then is lost, so it is repeated; but only
# after a generous wait, as a press that reaches the window once it has gone is kept for it
# and closes it the next time it is shown.
escape_until_gone() { # window what
    for _ in $(seq 8); do
        timeout 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
        xdotool key Escape 2>/dev/null || true
        for _ in $(seq 50); do
            xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
            sleep 0.1
        done
    done
    fail "Escape did not close $2"
}

# Started before the panel: no tray yet, so the log window is the way in.
(cd "$work/spool" && exec "$program") >"$work/program.log" 2>&1 &
program_pid=$!
wait_for "the log window shown without a tray" has_window_named "Mailnook - Log Window"

start_panel
wait_for "the item to register with the panel's watcher" item_registered
wait_for "the log window to go once the tray is up" lacks_window_named "Mailnook - Log Window"
wait_for "the empty state's tip" tooltip_is "Your Mailnook is empty."
[ "$(watcher_items | wc -l)" -eq 1 ] || fail "more than one item registered: $(watcher_items)"

# The menu, as the panel reads it: its four commands between two separators. Each item's id,
# which menu events name, and its label go into $entries.
entries=
read_menu() {
    menu_path=$(item_property Menu | grep -o "'/[^']*'" | tr -d "'")
    [ "$menu_path" != /NO_DBUSMENU ] || fail "the item exports no menu"
    bus_call "$item_service" "$menu_path" com.canonical.dbusmenu.AboutToShow 0 >/dev/null || fail "AboutToShow"
    local layout
    layout=$(bus_call "$item_service" "$menu_path" com.canonical.dbusmenu.GetLayout 0 -- -1 '[]') || fail "GetLayout"
    entries=$(python3 -c '
import re, sys
for entry in re.finditer(r"\((\d+), \{([^}]*)\}", sys.argv[1]):
    ident, properties = entry.groups()
    label = re.search(r"'"'"'label'"'"': <'"'"'([^'"'"']*)'"'"'>", properties)
    if ident == "0":
        continue
    print(ident, "-" if "separator" in properties else label.group(1) if label else "?")
' "$layout")
    local labels
    labels=$(cut -d' ' -f2- <<<"$entries" | paste -sd '|')
    [ "$labels" = "Open Log...|Settings...|-|Shutdown|-|About Mailnook..." ] || fail "the exported menu holds: $labels"
}
menu_click() {
    local id
    id=$(awk -v label="$1" '{id=$1; sub(/^[0-9]+ /, ""); if ($0 == label) print id}' <<<"$entries")
    bus_call "$item_service" "$menu_path" com.canonical.dbusmenu.Event "$id" clicked '<0>' 0 >/dev/null
}
read_menu
import -window root -crop 1024x40+0+0 +repage -strip "$shots/sni-panel.png"

# The three states: a connection in progress, then mail waiting. Each is cut out of the panel
# (all of it but the icon has the panel's colour), and the three side by side make
# tray-icons-dark.png, enlarged four times.
pixmap_digest() { item_property IconPixmap | md5sum | cut -d' ' -f1; }
panel_icon() { # name
    sleep 0.5  # the panel draws the new state
    import -window root -crop 1024x32+0+0 +repage "$work/panel-$1.png"
    convert "$work/panel-$1.png" -trim +repage -bordercolor '#292929' -border 8 "$work/icon-$1.png"
}
empty_pixmap=$(pixmap_digest)
panel_icon empty
python3 - "$smtp_port" >"$work/holder.log" 2>&1 <<'EOF' &
import socket, sys, time
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20) as peer:
    peer.recv(512)
    time.sleep(30)
EOF
holder_pid=$!
wait_for "the connection state's tip" tooltip_is "A connection is in progress."
busy_pixmap=$(pixmap_digest)
panel_icon busy
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null || true
holder_pid=
python3 - "$smtp_port" <<'EOF' || fail "sending a message"
import smtplib, sys
with smtplib.SMTP("127.0.0.1", int(sys.argv[1]), timeout=20) as sender:
    sender.sendmail("alice@example.org", ["sales@example.org"], "Subject: Hello\r\n\r\nA message.\r\n")
EOF
wait_for "the mail state's tip" tooltip_is "There are 1 message(s) pending"
mail_pixmap=$(pixmap_digest)
panel_icon mail
convert -background "#292929" -gravity center "$work/icon-mail.png" "$work/icon-busy.png" "$work/icon-empty.png" \
    +append -filter point -resize 400% \
    -strip "$shots/tray-icons-dark.png"
[ "$(printf '%s\n' "$empty_pixmap" "$busy_pixmap" "$mail_pixmap" | sort -u | wc -l)" -eq 3 ] \
    || fail "the three states do not show three icons"

# The panel goes: the log window comes back as the way in. It comes again: the icon is up in
# the state it had, and the window goes.
kill "$panel_pid"
wait "$panel_pid" 2>/dev/null || true
panel_pid=
wait_for "the log window once the tray is gone" has_window_named "Mailnook - Log Window"
start_panel
wait_for "the item to register with the new panel" item_registered
wait_for "the log window to go with the new panel" lacks_window_named "Mailnook - Log Window"
tooltip_is "There are 1 message(s) pending" || fail "the state was lost with the panel: $(item_property ToolTip)"
read_menu

# Activate (a left click on these hosts) opens the log window; SecondaryActivate does nothing.
bus_call "$item_service" "$item_path" org.kde.StatusNotifierItem.SecondaryActivate 0 0 >/dev/null || fail "SecondaryActivate"
sleep 0.5
[ -z "$(visible_windows)" ] || fail "SecondaryActivate showed a window"
bus_call "$item_service" "$item_path" org.kde.StatusNotifierItem.Activate 0 0 >/dev/null || fail "Activate"
wait_for "the log window from Activate" has_window_named "Mailnook - Log Window"
escape_until_gone "$(window_named "Mailnook - Log Window")" "Mailnook - Log Window"

# A host that draws no menus asks for ours: the call returns while the menu is open.
popup=
popup_is_open() {
    popup=$(comm -13 <(echo "$before") <(visible_windows) | head -1)
    [ -n "$popup" ]
}
# Just after a window of ours has gone, the pop-up may fail to take the pointer and close at
# once; the host's call is repeated then, a bounded number of times.
before=$(visible_windows)
for attempt in 1 2 3; do
    bus_call "$item_service" "$item_path" org.kde.StatusNotifierItem.ContextMenu 20 20 >/dev/null \
        || fail "ContextMenu did not return while its menu is open"
    for _ in $(seq 50); do
        popup_is_open && break 2
        sleep 0.1
    done
    [ "$attempt" -lt 3 ] || fail "no menu from ContextMenu"
done
popup_is_closed() { ! xdotool search --onlyvisible --class Mailnook 2>/dev/null | grep -qx "$popup"; }
# A click elsewhere closes it. (Not a key: one that comes after the menu has gone would reach
# whatever window has the focus then.)
for _ in $(seq 10); do
    xdotool mousemove 1000 700 click 1
    for _ in $(seq 20); do
        popup_is_closed && break 2
        sleep 0.1
    done
done
popup_is_closed || fail "a click elsewhere did not close the menu from ContextMenu"

menu_click "Settings..." || fail "the Settings event"
wait_for "the Settings dialog from the exported menu" has_window_named "Mailnook - Settings"
import -window root -strip "$shots/sni-settings.png"
escape_until_gone "$(window_named "Mailnook - Settings")" "Mailnook - Settings"

menu_click "Shutdown" || fail "the Shutdown event"
wait_for "Shutdown to end the program" program_ended
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
grep -q '^Alarm=1$' "$work/config/Quillmoor/Mailnook.conf" || fail "the settings were not written at the end"
item_gone() { [ -z "$(watcher_items)" ]; }
wait_for "the item to leave the watcher" item_gone

echo "PASS: screenshots in $shots"
