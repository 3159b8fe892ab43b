#!/usr/bin/env bash
# New mail on the desktop: the program beside icewm's tray on Xvfb, with a private session bus.
# A stand-in notification service records the Notify calls: one message gives one call with its
# recipient, decoded sender and subject; a burst of 100 gives a few calls that replace one
# notification; its default action opens the log window; with the switch off there is none; a
# service that hangs and no service at all hold up no message. Last, a real notification daemon
# (dunst) draws one, and the screen is saved as notification.png.
#
#   tests/x11/desktop-notify.sh <mailnook> <screenshot folder>
#
# Exit code 77 (a skipped test for CTest) when one of the tools is missing.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <mailnook> <screenshot folder>" >&2
    exit 2
fi
program=$(realpath "$1")
shots=$2
here=$(dirname "$(realpath "$0")")
source "$here/../desktop/session.sh"

require_tools Xvfb icewm dbus-daemon gdbus xdotool xwininfo import python3 dunst
find_dbus_python

work=$(mktemp -d)
xvfb_pid=
bus_pid=
icewm_pid=
program_pid=
service_pid=
# Only the processes started here are ended, each by its own id.
cleanup() {
    end_processes $program_pid $service_pid $icewm_pid $bus_pid $xvfb_pid
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    save_failure_screen "$shots/notify-failure.png"
    [ -f "$work/calls" ] && sed 's/^/call: /' "$work/calls" >&2
    [ -f "$work/program.log" ] && sed 's/^/program: /' "$work/program.log" >&2
    [ -f "$work/service.log" ] && sed 's/^/service: /' "$work/service.log" >&2
    exit 1
}

mkdir -p "$shots" "$work/home" "$work/config/Quillmoor" "$work/runtime" "$work/spool/Mail" "$work/spool/History"
chmod 700 "$work/runtime"
shots=$(realpath "$shots")
read -r smtp_port pop3_port < <(free_ports 2)
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
unset SESSION_MANAGER

start_xvfb "$work"
# A bus that starts no services of its own: an installed notification daemon would otherwise be
# started by the first Notify call, and there would be no phase without a service.
start_session_bus "$work" --config-file="$here/../desktop/private-bus.conf"
icewm >"$work/icewm.log" 2>&1 &
icewm_pid=$!
tray_is_up() { xwininfo -root -tree 2>/dev/null | grep -q '"SystemTray"'; }
wait_for "icewm's system tray" tray_is_up

configure() { # NotifyNewMail value
    printf '[Network]\nListenAddress=127.0.0.1\nSmtpPort=%s\nPop3Port=%s\nImapPort=0\n[Settings]\nNotifyNewMail=%s\n' \
        "$smtp_port" "$pop3_port" "$1" >"$work/config/Quillmoor/Mailnook.conf"
}
smtp_is_up() { python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$smtp_port" 2>/dev/null; }
start_program() {
    (cd "$work/spool" && exec "$program") >>"$work/program.log" 2>&1 &
    program_pid=$!
    wait_for "the SMTP service" smtp_is_up
}
stop_program() {
    kill "$program_pid"
    wait "$program_pid" || fail "the program ended with status $?"
    program_pid=
}
start_service() { # [--hang]
    : >"$work/calls"
    "$dbus_python" "$here/../desktop/notification-service.py" "$work/calls" "$@" >>"$work/service.log" 2>&1 &
    service_pid=$!
    wait_for "the stand-in notification service" service_is_up
}
service_is_up() {
    gdbus call --session --timeout 2 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetNameOwner org.freedesktop.Notifications >/dev/null 2>&1
}
stop_service() {
    kill "$service_pid"
    wait "$service_pid" 2>/dev/null || true
    service_pid=
}
call_count() { wc -l <"$work/calls"; }
has_calls() { [ "$(call_count)" -ge "$1" ]; }
call_field() { # line (1 = first, -1 = last) field
    python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).read().splitlines()[int(sys.argv[2]) - (int(sys.argv[2]) > 0)])[sys.argv[3]])' \
        "$work/calls" "$1" "$2"
}
service_call() { # method arguments...
    local method=$1
    shift
    gdbus call --session --timeout 5 --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
        --method "test.NotificationStandIn.$method" "$@" >/dev/null
}
# Sends `count` messages to sales in one conversation, each waited for as a sender waits; fails
# when one takes longer than `limit` seconds (a fault shows as a D-Bus time out of 25 s). How long
# the whole conversation took, in seconds, is left in $work/sending-took.
send_mail() { # count limit
    python3 - "$smtp_port" "$1" "$2" "$work/sending-took" <<'PYTHON' || fail "sending mail"
import smtplib, sys, time
port, count, limit, took_file = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
message = ("From: =?UTF-8?Q?J=C3=B6rg_Example?= <joerg@example.org>\r\n"
           "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n\r\nA message.\r\n")
began = time.monotonic()
with smtplib.SMTP("127.0.0.1", port, timeout=30) as sender:
    for _ in range(count):
        started = time.monotonic()
        sender.sendmail("joerg@example.org", ["sales@example.org"], message)
        took = time.monotonic() - started
        if took > limit:
            sys.exit(f"a message took {took:.1f} s")
with open(took_file, "w") as out:
    out.write(f"{time.monotonic() - began:.2f}\n")
PYTHON
}
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
has_window_named() { [ -n "$(window_named "$1")" ]; }

configure 1
start_service
start_program
sleep 1
has_window_named "Mailnook - Log Window" && fail "the log window is shown beside a tray"

# One message, one call: its recipient, the decoded sender and subject, and the two actions'
# keys (no mail reader is set here, so only Open Log).
send_mail 1 5
wait_for "the Notify call" has_calls 1
[ "$(call_field 1 summary)" = "New mail for sales" ] || fail "summary: $(call_field 1 summary)"
[ "$(call_field 1 body)" = "$(printf 'Jörg Example\nGrüße aus Köln')" ] || fail "body: $(call_field 1 body)"
[ "$(call_field 1 replaces)" = 0 ] || fail "the first notification replaces $(call_field 1 replaces)"
[ "$(call_field 1 actions)" = "['default', 'Open Log']" ] || fail "actions: $(call_field 1 actions)"
[ "$(call_field 1 app)" = Mailnook ] || fail "app name: $(call_field 1 app)"
sleep 2.5
[ "$(call_count)" -eq 1 ] || fail "one message made $(call_count) calls"

# The user closes it; then a burst of 100: a few calls, all on one notification, the last one
# counting all of them. The calls are paced at one per 2 s interval, so a burst that a loaded
# machine takes long over makes a call more for each interval it lasts (one call per message is
# the fault).
service_call Close 1
send_mail 100 5
burst_is_counted() { has_calls 2 && [ "$(call_field -1 summary)" = "100 new messages for sales" ]; }
wait_for "the call counting the whole burst" burst_is_counted
calls=$(( $(call_count) - 1 ))
most=$(python3 -c 'import math,sys; print(3 + math.ceil(float(sys.argv[1]) / 2))' "$(cat "$work/sending-took")")
echo "100 messages in $(cat "$work/sending-took") s made $calls calls (at most $most)"
[ "$calls" -le "$most" ] || fail "100 messages made $calls calls"
first_id_replaced=$(call_field 2 replaces)
[ "$first_id_replaced" = 0 ] || fail "the closed notification was replaced"
python3 - "$work/calls" <<'PYTHON' || fail "the burst did not replace one notification"
import json, sys
calls = [json.loads(line) for line in open(sys.argv[1]).read().splitlines()][1:]
assert all(call["replaces"] == 2 for call in calls[1:]), calls
PYTHON

# The default action opens the log window.
service_call EmitAction 2 default
wait_for "the log window from the default action" has_window_named "Mailnook - Log Window"
stop_program

# The switch off: no call.
configure 0
: >"$work/calls"
start_program
send_mail 3 5
sleep 2.5
[ "$(call_count)" -eq 0 ] || fail "the switch off still made $(call_count) calls"
stop_program

# A service that never answers, then none at all: every message is answered at once (a message
# that waits for the service takes the D-Bus time out of 25 s).
configure 1
stop_service
start_service --hang
start_program
send_mail 20 10
wait_for "the call to the hanging service" has_calls 1
stop_service
send_mail 20 10
kill -0 "$program_pid" || fail "the program ended without a notification service"
stop_program

# A real daemon draws it.
dunst >"$work/dunst.log" 2>&1 &
service_pid=$!
wait_for "dunst" service_is_up
start_program
send_mail 1 5
bubble=
bubble_is_drawn() { bubble=$(xdotool search --onlyvisible --class Dunst 2>/dev/null | head -1); [ -n "$bubble" ]; }
wait_for "dunst's notification" bubble_is_drawn
sleep 0.5
read -r x y w h < <(xwininfo -id "$bubble" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
import -window root -crop "$((w + 32))x$((h + 32))+$((x > 16 ? x - 16 : 0))+$((y > 16 ? y - 16 : 0))" +repage -strip \
    "$shots/notification.png"
stop_program
echo "PASS: $shots/notification.png"
