# The start of a desktop test session, shared by tests/x11/*.sh and tests/wayland/*.sh: the tools
# it needs, bounded waits, free loopback ports for the program, Xvfb and a private session bus.
# Sourced; the script that sources it defines fail() and ends the processes it starts here, whose
# PIDs are left in xvfb_pid and bus_pid.

# Skips the test (exit 77, as CTest counts a skip) unless every tool named is on the PATH.
require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed (see tools/packages.txt)"
            exit 77
        fi
    done
}

# Sets dbus_python to a python3 with Debian's python3-dbus and python3-gi, which a python3 of its
# own earlier on the PATH lacks; skips the test when there is none.
find_dbus_python() {
    local candidate
    dbus_python=
    for candidate in python3 /usr/bin/python3; do
        if "$candidate" -c 'import dbus, gi' 2>/dev/null; then
            dbus_python=$candidate
            return
        fi
    done
    echo "SKIP: python3-dbus is not installed (see tools/packages.txt)"
    exit 77
}

# Ends the processes whose PIDs are given (empty ones are passed over) and waits for each.
end_processes() {
    local pid
    for pid in "$@"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "$@"; do
        wait "$pid" 2>/dev/null || true
    done
}

# Saves the whole screen as `file` for a failing test's last look, when there is a display.
save_failure_screen() { # file
    [ -n "${DISPLAY:-}" ] || return 0
    import -window root "$1" 2>/dev/null || true
    echo "the screen at the failure: $1" >&2
}

# Polls `condition` (a command) at most `tenths` times, every tenth of a second; its status says
# whether it came true.
poll_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        if "$@"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Polls `condition` for up to 30 s; a healthy run takes a fraction of the bound, which is there
# only so that a fault ends the test instead of hanging it.
wait_for() {
    local what=$1
    shift
    echo "waiting for $what"
    poll_for 300 "$@" || fail "timed out waiting for $what"
}

# Prints `count` TCP ports free on 127.0.0.1. They come from below the kernel's ephemeral range
# (which starts at 32768 by default): a port the kernel hands out for port 0 can be taken again
# by any outgoing connection before the program has bound it. The probe sets no SO_REUSEADDR,
# so a port with a connection in TIME_WAIT counts as taken.
free_ports() { # count [low limit]: from low up to, not including, limit (default 2000 to 10000)
    python3 - "$1" "${2:-2000}" "${3:-10000}" <<'PYTHON'
import random, socket, sys
count, low, limit = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
found = []
for port in random.sample(range(low, limit), limit - low):
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            continue
    found.append(port)
    if len(found) == count:
        break
print(*found)
PYTHON
}

# Starts Xvfb on a display it chooses itself and exports DISPLAY.
start_xvfb() { # work folder
    # The file is made here, not only by the background job's redirection, so that the first
    # look never finds it missing; Xvfb writes the number and a newline once it listens, and
    # until that newline the file may hold part of the number.
    : >"$1/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
    xvfb_pid=$!
    xvfb_reported() { [[ -s $1/display && -z $(tail -c 1 "$1/display") ]]; }
    wait_for "Xvfb to choose its display" xvfb_reported "$1"
    local number
    read -r number <"$1/display"
    [[ $number =~ ^[0-9]+$ ]] || fail "Xvfb reported no display number: $number"
    DISPLAY=":$number"
    export DISPLAY
}

# Starts a session bus of the test's own and exports its address; `bus options` replace
# --session (a --config-file of the test's, say).
start_session_bus() { # work folder [bus options...]
    local folder=$1
    shift
    dbus-daemon "${@:---session}" --nofork --nopidfile --print-address=3 3>"$folder/bus" 2>"$folder/bus.log" &
    bus_pid=$!
    wait_for "the session bus" test -s "$folder/bus"
    DBUS_SESSION_BUS_ADDRESS=$(head -1 "$folder/bus")
    export DBUS_SESSION_BUS_ADDRESS
}
