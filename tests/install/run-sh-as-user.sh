#!/usr/bin/env bash
# The README's first command as a normal user: a copy of the source tree owned by the user
# mailnook-run (created when missing), in which the user runs `tools/run.sh` exactly as the
# README shows it. Twice: with unprivileged ports in the settings, where nothing may be granted,
# then with ports below the unprivileged range, where run.sh grants the built program
# cap_net_bind_service through sudo (the user may run setcap through sudo for the test's
# duration) and says so in one line. Each time the program must serve both ports. Then, in the
# same tree, the README's install by root first (on a private /usr/local, with its setcap, getcap,
# autostart and uninstall commands), after which the build tree must still be the user's all
# through; then its package commands, and its install into ~/.local with the lines that follow
# it there and its uninstall, as the user.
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

# Its free_ports: ports no one listens on, in a range given here.
source "$(dirname "$(realpath "$0")")/../desktop/session.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "needs root to create the user and let it use sudo"
for tool in useradd setpriv unshare sudo visudo flock /usr/sbin/getcap /usr/bin/python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (see tools/packages.txt)"
done
first_free=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start)
[ "$first_free" -gt 2 ] || skip "any user may take every port here: nothing to grant"

if ! id "$user" >/dev/null 2>&1; then
  useradd --create-home --user-group --shell /bin/sh --comment "Mailnook run.sh test user" "$user"
fi
home=$(getent passwd "$user" | cut -d: -f6)
# One run at a time: runs side by side (on a machine several people test on) would share the
# user's settings, and with them the ports, the single-instance lock and the sudo rule, which
# the first to end would take away from the other. (The program with the capability reads its
# settings from the home the user database gives, so the home can't be made per run.)
exec 9>"/run/lock/mailnook-test-$user.lock"
flock -w 1200 9 || { echo "another run of this test held the lock for 20 minutes"; exit 1; }

work=$(mktemp -d /tmp/mailnook-run-sh.XXXXXX)
program_pid=
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  rm -f "$sudoers"
  rm -rf "$work" "$home/.config/Quillmoor" "$home/.local"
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

write_settings() {
  install -d -o "$user" -g "$user" -m 700 "$home/.config" "$home/.config/Quillmoor"
  printf '[Network]\nListenAddress=127.0.0.1\nSmtpPort=%s\nPop3Port=%s\nImapPort=0\n' "$1" "$2" >"$home/.config/Quillmoor/Mailnook.conf"
  chown "$user:$user" "$home/.config/Quillmoor/Mailnook.conf"
}

# Runs `tools/run.sh` in the tree as the user, in a plain login environment, and waits until
# both ports greet. run.sh ends by exec'ing the program, so its PID is the program's.
start_as_user() {
  local smtp=$1 pop3=$2 bound=$3 log=$4
  (cd "$tree" && exec setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin \
    QT_QPA_PLATFORM=offscreen CMAKE_BUILD_PARALLEL_LEVEL=6 \
    tools/run.sh) >"$log" 2>&1 </dev/null 9>&- &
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
read -r smtp pop3 < <(free_ports 2 "$first_free" 32000)
write_settings "$smtp" "$pop3"
start_as_user "$smtp" "$pop3" "$start_bound" "$work/unprivileged.log"
stop_program
if grep -q 'granting' "$work/unprivileged.log" || /usr/sbin/getcap "$program" | grep -q cap_net_bind_service; then
  echo "run.sh granted the capability for ports $smtp and $pop3, which need none:"
  cat "$work/unprivileged.log"
  exit 1
fi

read -r smtp pop3 < <(free_ports 2 $((first_free > 400 ? first_free - 400 : 1)) "$first_free")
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

# A README command, taken from it as written (without its comment).
readme_command() {
  grep -m1 -F -- "    $1" "$source_dir/README.md" | grep "^    " | sed -e 's/^    //' -e 's/ *#.*$//'
}
# The indented block of README commands whose first line starts so.
readme_block() {
  awk -v start="    $1" 'index($0, start) == 1 { found = 1 } found && !/^    / { exit } found { print substr($0, 5) }' \
    "$source_dir/README.md"
}
user_environment=(env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin)
# Runs a command in the tree as the user, in a plain login environment.
as_user() {
  (cd "$tree" && setpriv --reuid="$user" --regid="$user" --init-groups "${user_environment[@]}" bash -euc "$1")
}
# Every file of the build tree's last install is gone.
installed_files_gone() { # what
  local left
  left=$(xargs -d '\n' ls -d 2>/dev/null <"$tree/build/install_manifest.txt" || true)
  [ -z "$left" ] || { echo "$1 left: $left"; return 1; }
}
uninstall_command=$(readme_command "sudo bash -c 'cd /usr/local && rm ")
user_uninstall_command=$(readme_command "(cd ~/.local && rm ")
[ -n "$uninstall_command" ] && [ -n "$user_uninstall_command" ] \
  || { echo "README.md no longer shows the uninstall commands"; exit 1; }

# First of all the README's install by root, then its commands for a program installed otherwise,
# the autostart entry and the uninstall, run as root on a /usr/local of this test's own (a tmpfs
# in a private mount namespace). The autostart commands name the package's /usr/share; after a
# `cmake --install` that is /usr/local/share, as the README says, and they go into a home folder
# of the test's own. getcap runs as the user, whose PATH has no /usr/sbin.
install_command=$(readme_command "sudo cmake --install build ")
setcap_command=$(readme_command "sudo setcap ")
getcap_command=$(readme_command "/usr/sbin/getcap /usr/local/")
check_command=$(grep -o '`/usr/sbin/getcap "$(command -v mailnook)"`' "$source_dir/README.md" | tr -d '`')
autostart_commands=$(readme_block "mkdir -p ~/.config/autostart")
for command in "$install_command" "$setcap_command" "$getcap_command" "$check_command" "$autostart_commands"; do
  [ -n "$command" ] || { echo "README.md no longer shows the install, setcap and autostart commands"; exit 1; }
done
[[ $autostart_commands == *"cp /usr/share/mailnook/autostart/mailnook.desktop ~/.config/autostart/"* ]] \
  || { echo "README's autostart commands changed: $autostart_commands"; exit 1; }
mkdir "$work/autostart-home"
if ! unshare --mount --propagation private mount -t tmpfs tmpfs /mnt 2>/dev/null; then
  echo "README's install, setcap, getcap and uninstall commands not run: no private mount namespace here"
else
  printf -v as_user_command '%q ' setpriv --reuid="$user" --regid="$user" --init-groups "${user_environment[@]}" bash -euc
  shown=$(cd "$tree" && unshare --mount --propagation private bash -euc "
    mount -t tmpfs tmpfs /usr/local
    $install_command >/dev/null
    setcap -r /usr/local/bin/mailnook  # the install granted it already: take it back first
    $setcap_command
    $as_user_command '$getcap_command'
    $as_user_command '$check_command'
    HOME=$work/autostart-home bash -euc '${autostart_commands//\/usr\/share/\/usr\/local\/share}'
    cmp /usr/local/share/mailnook/autostart/mailnook.desktop $work/autostart-home/.config/autostart/mailnook.desktop
    $uninstall_command
    left=\$(find /usr/local -type f)
    [ -z \"\$left\" ] || echo \"the README's uninstall left: \$left\"")
  expected="/usr/local/bin/mailnook cap_net_bind_service=ep"
  case $shown in
    *"left:"*) echo "$shown"; exit 1 ;;
    "$expected"$'\n'"$expected") echo "README's install, setcap, getcap and uninstall as root: $expected" ;;
    *) echo "README's getcap lines showed: $shown"; exit 1 ;;
  esac
  owned_by_others=$(find "$tree/build" ! -user "$user" | head -5)
  [ -z "$owned_by_others" ] || { echo "root's install left files in build/ that are not the user's: $owned_by_others"; exit 1; }
fi

# The package, as the README builds it. Its install is only simulated: installing it for real
# would change this machine for everyone on it; the simulation checks that apt takes the file
# the README names, with every dependency at hand.
build_command=$(readme_command "tools/build.sh")
package_command=$(readme_command "(cd build && cpack ")
apt_command=$(readme_command "sudo apt install ./build/")
for command in "$build_command" "$package_command" "$apt_command"; do
  [ -n "$command" ] || { echo "README.md no longer shows the package commands"; exit 1; }
done
as_user "$build_command" >"$work/package.log" 2>&1 && as_user "$package_command" >>"$work/package.log" 2>&1 \
  || { cat "$work/package.log"; exit 1; }
deb=${apt_command#sudo apt install }
[ -f "$tree/$deb" ] || { echo "README names $deb, but cpack made: $(ls "$tree"/build/*.deb)"; exit 1; }
(cd "$tree" && apt-get install --simulate "$deb" >"$work/apt.log" 2>&1) || { cat "$work/apt.log"; exit 1; }
grep -q "^Inst mailnook " "$work/apt.log" || { cat "$work/apt.log"; echo "apt would not install $deb"; exit 1; }
echo "README's package commands: $deb built, and apt takes it"

# The install without root, into ~/.local: no capability can be granted there. The README's
# PATH line finds the program and its manual page without a new login; its autostart copy, its
# uninstall and the removal of what stays behind leave nothing.
user_install_command=$(readme_command "cmake --install build --prefix ~/.local")
path_command=$(readme_command 'export PATH="$HOME/.local/bin')
user_autostart_command=$(readme_command "cp ~/.local/share/mailnook/autostart/")
leftovers_commands=$(readme_block "rm -f ~/.config/autostart/mailnook.desktop")
for command in "$user_install_command" "$path_command" "$user_autostart_command" "$leftovers_commands"; do
  [ -n "$command" ] || { echo "README.md no longer shows the install into ~/.local and what follows it"; exit 1; }
done
as_user "$user_install_command" >"$work/user-install.log" 2>&1 || { cat "$work/user-install.log"; exit 1; }
for file in bin/mailnook bin/mailnook-passwd share/applications/mailnook.desktop share/mailnook/autostart/mailnook.desktop; do
  [ -f "$home/.local/$file" ] || { echo "the install into ~/.local made no $file"; exit 1; }
done
/usr/sbin/getcap "$home/.local/bin/mailnook" | grep -q cap_net_bind_service \
  && { echo "a normal user's install holds a capability"; exit 1; }
found=$(as_user "$path_command; command -v mailnook; man -w mailnook") || true
[ "$found" = "$home/.local/bin/mailnook
$home/.local/share/man/man1/mailnook.1.gz" ] || { echo "after README's PATH line: $found"; exit 1; }
as_user "mkdir -p ~/.config/autostart; $user_autostart_command"
autostart_copy=$home/.config/autostart/mailnook.desktop
try_exec=$(sed -n 's/^TryExec=//p' "$autostart_copy")
[ "$try_exec" = "$home/.local/libexec/mailnook/mailnook-launch" ] && [ -x "$try_exec" ] \
  || { echo "the autostart copy's TryExec is not the installed launcher: $try_exec"; exit 1; }
as_user "$user_uninstall_command"
installed_files_gone "README's uninstall from ~/.local" || exit 1
[ ! -e "$try_exec" ] || { echo "the uninstall left the launcher the autostart copy tries"; exit 1; }
as_user "echo secret | '$tree/build/tools/mailnook-passwd' set sales" >/dev/null
as_user "mkdir -p ~/.local/share/Mailnook/Mail ~/.local/share/Mailnook/History"
as_user "$leftovers_commands"
for left in "$autostart_copy" "$home/.config/Quillmoor" "$home/.local/share/Mailnook"; do
  [ ! -e "$left" ] || { echo "README's removal of what stays behind left $left"; exit 1; }
done
echo "README's install into ~/.local, PATH line, autostart, uninstall and clean-up: done, without a capability"
