#!/usr/bin/env bash
# The README's first command as a normal user: a copy of the source tree owned by the user
# mailnook-run (created when missing), in which the user runs `tools/run.sh` exactly as the
# README shows it. Twice: with unprivileged ports in the settings, where nothing may be granted,
# then with ports below the unprivileged range, where run.sh grants the built program
# cap_net_bind_service through sudo (the user may run setcap through sudo for the test's
# duration) and says so in one line. Each time the program must serve both ports. Then the
# README's install, setcap and getcap commands, as root on a private /usr/local.
#
#   run-sh-as-user.sh <source directory>
#
# Exit 77 (skipped) without root, without a tool it needs, or where ports below 1024 are free
# for anyone.
set -euo pipefail

source_dir=$(cd "${1:?usage: run-sh-as-user.sh <source directory>}" && pwd)
user=mailnook-run
start_bound=900   # seconds for the first start, which builds the whole tree
sudoers=/etc/sudoers.d/mailnook-run-test

skip() {
  echo "SKIP: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "needs root to create the user and let it use sudo"
for tool in useradd setpriv unshare sudo visudo /usr/sbin/getcap /usr/bin/python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (see tools/packages.txt)"
done
first_free=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start)
[ "$first_free" -gt 2 ] || skip "any user may take every port here: nothing to grant"

if ! id "$user" >/dev/null 2>&1; then
  useradd --create-home --user-group --shell /bin/sh --comment "Mailnook run.sh test user" "$user"
fi
home=$(getent passwd "$user" | cut -d: -f6)

work=$(mktemp -d /tmp/mailnook-run-sh.XXXXXX)
program_pid=
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  rm -f "$sudoers"
  rm -rf "$work" "$home/.config/Quillmoor"
}
trap cleanup EXIT
chmod 755 "$work"

# The tree as a user checks it out: every source file, no build directory.
tree=$work/mailnook
mkdir "$tree"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
chown -R "$user:$user" "$tree"

printf '%s ALL=(root) NOPASSWD: /usr/sbin/setcap\n' "$user" >"$work/sudoers"
visudo -cqf "$work/sudoers"
install -m 440 "$work/sudoers" "$sudoers"

# Two ports no one listens on, below `limit` (on loopback, where the settings put the program).
free_ports() {
  python3 - "$1" "$2" <<'EOF'
import random, socket, sys
low, limit = int(sys.argv[1]), int(sys.argv[2])
found = []
for port in random.sample(range(low, limit), limit - low):
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            continue
    found.append(port)
    if len(found) == 2:
        break
print(*found)
EOF
}

write_settings() {
  install -d -o "$user" -g "$user" -m 700 "$home/.config" "$home/.config/Quillmoor"
  printf '[Network]\nListenAddress=127.0.0.1\nSmtpPort=%s\nPop3Port=%s\n' "$1" "$2" >"$home/.config/Quillmoor/Mailnook.conf"
  chown "$user:$user" "$home/.config/Quillmoor/Mailnook.conf"
}

# Runs `tools/run.sh` in the tree as the user, in a plain login environment, and waits until
# both ports greet. run.sh ends by exec'ing the program, so its PID is the program's.
start_as_user() {
  local smtp=$1 pop3=$2 bound=$3 log=$4
  (cd "$tree" && exec setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin \
    QT_QPA_PLATFORM=offscreen CMAKE_BUILD_PARALLEL_LEVEL=6 \
    tools/run.sh) >"$log" 2>&1 </dev/null &
  program_pid=$!
  python3 - "$smtp" "$pop3" "$bound" "$program_pid" <<'EOF' || { tail -50 "$log"; return 1; }
import os, socket, sys, time
smtp, pop3, bound, pid = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
greetings = {smtp: b"220 Quillmoor SMTP Server ready\r\n", pop3: b"+OK\r\n"}
end = time.monotonic() + bound
for port, greeting in greetings.items():
    while True:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                ended = stat.read().rsplit(")", 1)[1].split()[0] == "Z"
        except FileNotFoundError:
            ended = True
        if ended:
            sys.exit(f"run.sh ended before port {port} was served")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as peer:
                received = peer.recv(100)
                if received == greeting:
                    peer.sendall(b"QUIT\r\n")
                    break
        except OSError:
            pass
        if time.monotonic() > end:
            sys.exit(f"port {port} was not served within {bound:.0f} s")
        time.sleep(0.2)
EOF
}

stop_program() {
  kill -TERM "$program_pid"
  wait "$program_pid" || { echo "the program did not end in order"; return 1; }
  program_pid=
}

program=$tree/build/app/mailnook
# The program's first start in a directory asks about the missing Mail folder; not here.
setpriv --reuid="$user" --regid="$user" --init-groups mkdir "$tree/Mail" "$tree/History"
read -r smtp pop3 < <(free_ports "$first_free" 32000)
write_settings "$smtp" "$pop3"
start_as_user "$smtp" "$pop3" "$start_bound" "$work/unprivileged.log"
stop_program
if grep -q 'granting' "$work/unprivileged.log" || /usr/sbin/getcap "$program" | grep -q cap_net_bind_service; then
  echo "run.sh granted the capability for ports $smtp and $pop3, which need none:"
  cat "$work/unprivileged.log"
  exit 1
fi

read -r smtp pop3 < <(free_ports $((first_free > 400 ? first_free - 400 : 1)) "$first_free")
write_settings "$smtp" "$pop3"
start_as_user "$smtp" "$pop3" 300 "$work/privileged.log"
stop_program
grants=$(grep -c "^run.sh: granting .* cap_net_bind_service through sudo" "$work/privileged.log" || true)
if [ "$grants" -ne 1 ]; then
  echo "run.sh should say once that it grants the capability; it said:"
  cat "$work/privileged.log"
  exit 1
fi
/usr/sbin/getcap "$program" | grep -q 'cap_net_bind_service[=+]ep' \
  || { echo "the built program holds no cap_net_bind_service"; exit 1; }
echo "run.sh served ports $smtp and $pop3 after granting the capability"

# The README's commands for a program installed otherwise, taken from it as written, run as root
# on a /usr/local of this test's own (a tmpfs in a private mount namespace).
readme_command() {
  grep -m1 "^    $1" "$source_dir/README.md" | sed -e 's/^    //' -e 's/ *#.*$//'
}
install_command=$(readme_command "sudo cmake --install build ")
setcap_command=$(readme_command "sudo setcap ")
getcap_command=$(readme_command "getcap /usr/local/")
for command in "$install_command" "$setcap_command" "$getcap_command"; do
  [ -n "$command" ] || { echo "README.md no longer shows the install and setcap commands"; exit 1; }
done
if ! unshare --mount --propagation private mount -t tmpfs tmpfs /mnt 2>/dev/null; then
  echo "README's install and setcap commands not run: no private mount namespace here"
  exit 0
fi
shown=$(cd "$tree" && unshare --mount --propagation private bash -euc "
  mount -t tmpfs tmpfs /usr/local
  $install_command >/dev/null
  setcap -r /usr/local/bin/mailnook  # the install granted it already: take it back first
  $setcap_command
  $getcap_command")
case $shown in
  *cap_net_bind_service=ep*) echo "README's setcap and getcap: $shown" ;;
  *) echo "README's getcap showed: $shown"; exit 1 ;;
esac
