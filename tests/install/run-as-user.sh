#!/usr/bin/env bash
# A normal user's desktop session with the installed program: root installs the build into a
# temporary prefix (which grants the program cap_net_bind_service), then user_session.py runs
# Xvfb, icewm's tray and the program as the user mailnook-ci (created when missing) and checks
# the tray icon, the dialogs, both services on privileged ports and where secure mode reads its
# settings.
#
#   run-as-user.sh <build directory>
#
# Exit 77 (skipped) without root, without a tool it needs, or where file capabilities can't be
# set or can't take effect.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-as-user.sh <build directory>}" && pwd)
user=mailnook-ci

skip() {
  echo "SKIP: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "needs root to create the user and set file capabilities"
for tool in useradd setcap getcap flock Xvfb icewm xdotool xprop /usr/bin/python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (see tools/packages.txt)"
done
[ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start)" -gt 110 ] \
  || skip "any user may take ports 25 and 110 here: nothing to grant"

if ! id "$user" >/dev/null 2>&1; then
  useradd --create-home --user-group --shell /bin/sh --comment "Mailnook test user" "$user"
fi
# One run at a time: runs side by side (on a machine several people test on) would share the
# user's settings, spool and single-instance lock, which the program with the capability keeps
# in the home the user database gives.
exec 9>"/run/lock/mailnook-test-$user.lock"
flock -w 600 9 || { echo "another run of this test held the lock for 10 minutes"; exit 1; }

work=$(mktemp -d /tmp/mailnook-user-session.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
getcap "$prefix/bin/mailnook" | grep -q 'cap_net_bind_service[=+]ep' \
  || skip "the install could not set the capability (a file system without extended attributes?): $(cat "$work/install.log")"
if findmnt -n -o OPTIONS -T "$prefix" | tr , '\n' | grep -qx nosuid; then
  skip "$prefix is on a nosuid mount, where file capabilities don't take effect"
fi

# The driver runs as root to watch the user's processes (a process with file capabilities is
# not dumpable, so its /proc entries are root's); everything it starts runs as the user.
python3 "$here/user_session.py" --user "$user" --prefix "$prefix" --work "$work"
