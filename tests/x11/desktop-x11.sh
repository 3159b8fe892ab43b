#!/usr/bin/env bash
# The desktop on a real X server: Xvfb with icewm, whose task bar has a system tray. Starts the
# built program with its own settings and free ports, finds its tray icon, opens the menu and the
# log window from it, double-clicks it, opens Settings and About, and shuts the program down from
# the menu; then ends it by SIGTERM while the first-start box, Settings or the menu is open.
# Screenshots of each step go into the folder given.
#
#   tests/x11/desktop-x11.sh <mailnook> <mailnook-passwd> <screenshot folder>
#
# Exit code 77 (a skipped test for CTest) when Xvfb, icewm, xdotool, xwininfo, xprop,
# ImageMagick's import or python3 is missing.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 <mailnook> <mailnook-passwd> <screenshot folder>" >&2
    exit 2
fi
program=$(realpath "$1")
passwd_tool=$(realpath "$2")
shots=$3
source "$(dirname "$(realpath "$0")")/../desktop/session.sh"

require_tools Xvfb icewm xdotool xwininfo xprop import python3

work=$(mktemp -d)
xvfb_pid=
icewm_pid=
program_pid=
# Only the processes started here are ended, each by its own id.
cleanup() {
    end_processes $program_pid $icewm_pid $xvfb_pid
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    save_failure_screen "$shots/failure.png"
    [ -f "$work/program.log" ] && sed 's/^/program: /' "$work/program.log" >&2
    exit 1
}

mkdir -p "$shots" "$work/home" "$work/config/Quillmoor" "$work/runtime" "$work/spool/Mail" "$work/spool/History"
chmod 700 "$work/runtime"
shots=$(realpath "$shots")

start_xvfb "$work"

HOME="$work/home" icewm >"$work/icewm.log" 2>&1 &
icewm_pid=$!
tray_is_up() { xwininfo -root -tree 2>/dev/null | grep -q '"SystemTray"'; }
wait_for "icewm's system tray" tray_is_up

read -r smtp_port pop3_port < <(free_ports 2)
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
printf '[Network]\nListenAddress=127.0.0.1\nSmtpPort=%s\nPop3Port=%s\nImapPort=0\n[Settings]\nLogSends=1\nLogRecvs=1\n' \
    "$smtp_port" "$pop3_port" >"$work/config/Quillmoor/Mailnook.conf"
echo secret | "$passwd_tool" set sales >/dev/null

(cd "$work/spool" && HOME="$work/home" exec "$program") >"$work/program.log" 2>&1 &
program_pid=$!

visible_windows() { xdotool search --onlyvisible --class Mailnook 2>/dev/null | sort || true; }
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
has_window_named() { [ -n "$(window_named "$1")" ]; }
geometry_of() { # x y width height of a window's inside, on the screen
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}

icon=
find_icon() {
    local id w h
    for id in $(visible_windows); do
        read -r _ _ w h < <(geometry_of "$id")
        if [ "$w" -le 64 ] && [ "$h" -le 64 ]; then
            icon=$id
            return 0
        fi
    done
    return 1
}
wait_for "the tray icon" find_icon

# A screenshot of the screen's part around a window, with room for its frame.
shoot() { # file window [extra pixels below]
    local x y w h
    read -r x y w h < <(geometry_of "$2")
    local left=$((x > 12 ? x - 12 : 0)) top=$((y > 34 ? y - 34 : 0))
    local width=$((w + 24)) height=$((h + 46 + ${3:-0}))
    import -window root -crop "${width}x${height}+${left}+${top}" +repage -strip "$shots/$1"
}

# Presses `key` in a window until the window is gone. Qt hands a key to the window it believes
# active, which a new dialog becomes only some time after the window manager has focused it; a
# press before then is lost, so it is repeated (a bounded number of times).
press_until_gone() { # window key what
    local tries
    for tries in $(seq 30); do
        timeout 10 xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
        # xdotool reports an error when the window goes between the press and the release.
        xdotool key --window "$1" "$2" 2>/dev/null || true
        for _ in $(seq 10); do
            xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
            sleep 0.1
        done
    done
    fail "$2 did not close $3"
}

# Opens the tray menu and returns its window in $menu.
menu=
open_menu() {
    local before
    before=$(visible_windows)
    xdotool mousemove --window "$icon" 10 10 click 3
    # A new window of ours that is not the icon's tool tip, which comes and goes as well.
    menu_is_open() {
        local id type
        for id in $(comm -13 <(echo "$before") <(visible_windows)); do
            type=$(xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null) || continue
            if [[ $type != *_NET_WM_WINDOW_TYPE_TOOLTIP* ]]; then
                menu=$id
                return 0
            fi
        done
        return 1
    }
    wait_for "the tray menu" menu_is_open
}

# Chooses the menu's n-th item (separators are skipped by the keyboard).
choose() {
    local downs=()
    for _ in $(seq "$1"); do downs+=(Down); done
    xdotool key --delay 50 "${downs[@]}" Return
}

# The menu, with the task bar and the icon below it.
open_menu
read -r mx my mw mh < <(geometry_of "$menu")
read -r ix iy _ _ < <(geometry_of "$icon")
left=$((mx < ix ? mx : ix)); left=$((left > 20 ? left - 20 : 0))
import -window root -crop "$((1024 - left))x$((768 - my + 10))+${left}+$((my - 10))" +repage -strip "$shots/tray-menu.png"

# On a loaded machine the keys can reach the menu before it has the keyboard; it then closes
# without a command. Open it again then, a bounded number of times.
for attempt in 1 2 3; do
    choose 1  # Open Log...
    poll_for 100 has_window_named "Mailnook - Log Window" && break
    [ "$attempt" -lt 3 ] || fail "timed out waiting for the log window from the menu"
    xdotool key Escape  # a menu the keys missed may still be open
    sleep 0.5
    open_menu
done
log=$(window_named "Mailnook - Log Window")

python3 - "$smtp_port" "$pop3_port" <<'EOF' || fail "the mail conversations"
import poplib, smtplib, sys
smtp_port, pop3_port = int(sys.argv[1]), int(sys.argv[2])
with smtplib.SMTP("127.0.0.1", smtp_port, timeout=20) as sender:
    sender.sendmail("alice@example.org", ["sales@example.org"], "Subject: Hello\r\n\r\nA first message.\r\n")
client = poplib.POP3("127.0.0.1", pop3_port, timeout=20)
client.user("sales")
client.pass_("secret")
count, _ = client.stat()
assert count == 1, count
client.retr(1)
client.dele(1)
client.quit()
EOF

# Both views, by their buttons (whose centres are at 219 and 259 of the 292 units across).
read -r _ _ lw lh < <(geometry_of "$log")
xdotool mousemove --window "$log" $((lw * 219 / 292)) $((lh * 16 / 202)) click 1
sleep 0.3
shoot log-window.png "$log"
xdotool mousemove --window "$log" $((lw * 259 / 292)) $((lh * 16 / 202)) click 1
sleep 0.3
shoot log-window-pop3.png "$log"

press_until_gone "$log" Escape "the log window"

xdotool mousemove --window "$icon" 10 10 click --repeat 2 --delay 80 1
wait_for "the log window from a double-click" has_window_named "Mailnook - Log Window"

open_menu
choose 2  # Settings...
wait_for "the Settings dialog" has_window_named "Mailnook - Settings"
settings=$(window_named "Mailnook - Settings")
# A window without an icon of its own gets a generic one in title bars and task bars.
has_icon() { xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -q '^_NET_WM_ICON(CARDINAL) = '; }
has_icon "$settings" || fail "the Settings dialog carries no icon"
shoot settings.png "$settings"
press_until_gone "$settings" Escape "the Settings dialog"

open_menu
choose 4  # About Mailnook...
wait_for "the About box" has_window_named "About Mailnook"
about=$(window_named "About Mailnook")
has_icon "$about" || fail "the About box carries no icon"
shoot about.png "$about"
press_until_gone "$about" Escape "the About box"

open_menu
choose 3  # Shutdown
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
wait_for "Shutdown to end the program" program_ended
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
grep -q '^Alarm=1$' "$work/config/Quillmoor/Mailnook.conf" || fail "the settings were not written at the end"
find_icon && fail "the tray icon outlived the program"

# A signal ends the program in order whatever is open, each time in a program started afresh:
# the first-start box (a directory without Mail), the Settings dialog, the tray menu.
start_program() { # working directory
    (cd "$1" && HOME="$work/home" exec "$program") >"$work/program.log" 2>&1 &
    program_pid=$!
}
end_by_signal() { # what is open
    kill -TERM "$program_pid"
    # Prompt on an idle machine; the bound leaves room for a loaded one.
    poll_for 100 program_ended || fail "SIGTERM did not end the program within 10 s while $1 was open"
    status=0
    wait "$program_pid" || status=$?
    program_pid=
    [ "$status" -eq 0 ] || fail "the program ended with status $status on SIGTERM while $1 was open"
}

mkdir -p "$work/fresh"
start_program "$work/fresh"
wait_for "the first-start box" has_window_named "Mailnook"
end_by_signal "the first-start box"
[ -d "$work/fresh/Mail" ] || fail "Mail was not made after the first-start box"

start_program "$work/spool"
wait_for "the tray icon" find_icon
for attempt in 1 2 3; do  # keys that reach the menu too early are lost, as above
    open_menu
    choose 2  # Settings...
    poll_for 100 has_window_named "Mailnook - Settings" && break
    [ "$attempt" -lt 3 ] || fail "timed out waiting for the Settings dialog from the menu"
    xdotool key Escape
    sleep 0.5
done
end_by_signal "the Settings dialog"

start_program "$work/spool"
wait_for "the tray icon" find_icon
open_menu
end_by_signal "the tray menu"

echo "PASS: screenshots in $shots"
