#!/usr/bin/env bash
# start_xvfb against a stand-in Xvfb that writes its display number in two pieces, the way a
# slow start can leave it half written: DISPLAY must get the whole number, read only once the
# line is complete.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'end_processes "${xvfb_pid:-}"; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
source "$here/session.sh"

mkdir "$work/bin"
cat >"$work/bin/Xvfb" <<'XVFB'
#!/usr/bin/env bash
printf 4 >&3
sleep 0.5
printf '2\n' >&3
exec sleep 60
XVFB
chmod +x "$work/bin/Xvfb"
PATH="$work/bin:$PATH"

start_xvfb "$work"
[[ $DISPLAY == :42 ]] || fail "DISPLAY is $DISPLAY, not :42"
echo "PASS: DISPLAY is $DISPLAY"
