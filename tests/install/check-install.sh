#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks what a user's desktop gets from it:
# the desktop and autostart entries (validated), the launcher and where it starts the program,
# the icons, the manual pages; then builds the Debian package and has lintian check it.
#
#   check-install.sh <build directory>
#
# Exit 77 (skipped) when a checking tool is missing. With MAILNOOK_DPKG_INSTALL=1 (as root) the
# package is also installed on this machine, its capability checked, and removed again.
set -euo pipefail

build=$(cd "${1:?usage: check-install.sh <build directory>}" && pwd)
for tool in desktop-file-validate lintian dpkg-deb dpkg-shlibdeps man python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (see tools/packages.txt)"
    exit 77
  fi
done

work=$(mktemp -d /tmp/mailnook-install-test.XXXXXX)
program_pid=
cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill -KILL "$program_pid"
    wait "$program_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; fail "cmake --install"; exit 1; }

# --- installed files -------------------------------------------------------------------------
for file in bin/mailnook bin/mailnook-passwd libexec/mailnook/mailnook-launch; do
  [ -x "$prefix/$file" ] || fail "$file is not installed as an executable"
done

launcher=$prefix/libexec/mailnook/mailnook-launch
for entry in share/applications/mailnook.desktop share/mailnook/autostart/mailnook.desktop; do
  if [ ! -f "$prefix/$entry" ]; then
    fail "$entry is missing"
    continue
  fi
  desktop-file-validate "$prefix/$entry" || fail "$entry does not validate"
  grep -qx "Exec=\"$launcher\"" "$prefix/$entry" || fail "$entry does not start $launcher"
  # A copy in ~/.config/autostart outlives an uninstall: the desktop skips it once this is gone.
  grep -qx "TryExec=$launcher" "$prefix/$entry" || fail "$entry does not try $launcher"
  grep -qx 'Icon=mailnook' "$prefix/$entry" || fail "$entry does not name the icon"
done
grep -qx 'Categories=Network;Email;' "$prefix/share/applications/mailnook.desktop" \
  || fail "the menu entry is not in Network;Email;"
grep -qx "exec \"$prefix/bin/mailnook\"" "$launcher" || fail "the launcher does not start $prefix/bin/mailnook"

# is_png_of_size FILE SIZE: the PNG signature, then the IHDR chunk with width and height.
is_png_of_size() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys
with open(sys.argv[1], "rb") as file:
    head = file.read(24)
size = int(sys.argv[2])
sys.exit(0 if head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
         and struct.unpack(">II", head[16:24]) == (size, size) else 1)
EOF
}
for size in 16 22 24 32 48 64 128 256; do
  is_png_of_size "$prefix/share/icons/hicolor/${size}x${size}/apps/mailnook.png" "$size" \
    || fail "icon ${size}x${size} is missing or not a ${size}x${size} PNG"
done
# The tray's three states at the sizes they are drawn for.
for size in 16 22 24 32; do
  for state in mail busy empty; do
    is_png_of_size "$prefix/share/icons/hicolor/${size}x${size}/status/mailnook-$state.png" "$size" \
      || fail "tray icon $state ${size}x${size} is missing or not a ${size}x${size} PNG"
  done
done

for page in mailnook mailnook-passwd; do
  file=$prefix/share/man/man1/$page.1.gz
  if [ ! -f "$file" ]; then
    fail "manual page $page is missing"
    continue
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >"$work/$page.txt") || true
  [ -z "$warnings" ] || fail "manual page $page: $warnings"
  grep -q "^NAME" "$work/$page.txt" && grep -q "$page" "$work/$page.txt" \
    || fail "manual page $page does not render"
done

# An install by root grants the capability; everything below runs the program without it.
if [ "$(id -u)" -eq 0 ] && command -v getcap >/dev/null; then
  getcap "$prefix/bin/mailnook" | grep -q 'cap_net_bind_service[=+]ep' \
    || fail "root's install did not grant cap_net_bind_service"
  setcap -r "$prefix/bin/mailnook"
fi

# --- the launcher: where a desktop start keeps the mail ------------------------------------------
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Runs the installed launcher with the given XDG_DATA_HOME ("-" for unset) and checks that the
# program it becomes runs in the expected directory, created private.
check_launch() {
  local data_home=$1 expected=$2 home=$work/home
  rm -rf "$home" "$work/runtime"
  mkdir -p "$home/.config/Quillmoor" "$work/runtime"
  chmod 700 "$work/runtime"
  printf '[Network]\nSmtpPort=%s\nPop3Port=%s\nImapPort=0\nListenAddress=127.0.0.1\n' \
    "$(free_port)" "$(free_port)" >"$home/.config/Quillmoor/Mailnook.conf"
  local environment=(HOME="$home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen)
  [ "$data_home" = - ] || environment+=(XDG_DATA_HOME="$data_home")
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME "${environment[@]}" "$launcher" \
    </dev/null >"$work/launch.log" 2>&1 &
  program_pid=$!
  # exec keeps the PID: wait (bounded) until it is the program itself.
  local tries=0
  while [ "$(readlink "/proc/$program_pid/exe" 2>/dev/null)" != "$prefix/bin/mailnook" ]; do
    if ! kill -0 "$program_pid" 2>/dev/null || [ $((tries += 1)) -gt 200 ]; then
      fail "XDG_DATA_HOME=$data_home: the launcher did not become the program: $(cat "$work/launch.log")"
      return
    fi
    sleep 0.1
  done
  local cwd
  cwd=$(readlink "/proc/$program_pid/cwd")
  kill -TERM "$program_pid"
  for tries in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=
  [ "$cwd" = "$expected" ] || fail "XDG_DATA_HOME=$data_home: runs in $cwd, not $expected"
  [ "$(stat -c %a "$expected" 2>/dev/null)" = 700 ] || fail "$expected is not created private (0700)"
}

check_launch - "$work/home/.local/share/Mailnook"
check_launch "$work/data" "$work/data/Mailnook"
check_launch relative/data "$work/home/.local/share/Mailnook"

# --- the Debian package ------------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; exit 1; }
deb=$(ls "$work"/package/mailnook_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libqt6widgets6 libcrypt1 libssl3 libcap2-bin; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "the package does not depend on $package: $depends"
done
dpkg-deb -x "$deb" "$work/unpacked"
grep -qx 'Exec="/usr/libexec/mailnook/mailnook-launch"' "$work/unpacked/usr/share/applications/mailnook.desktop" \
  || fail "the packaged menu entry does not start /usr/libexec/mailnook/mailnook-launch"
grep -qx 'exec "/usr/bin/mailnook"' "$work/unpacked/usr/libexec/mailnook/mailnook-launch" \
  || fail "the packaged launcher does not start /usr/bin/mailnook"
dpkg-deb -e "$deb" "$work/control"
grep -q 'setcap cap_net_bind_service=+ep' "$work/control/postinst" && sh -n "$work/control/postinst" \
  || fail "the postinst does not grant the capability"

lintian_options=(--fail-on error)
[ "$(id -u)" -ne 0 ] || lintian_options+=(--allow-root)
lintian "${lintian_options[@]}" "$deb" || fail "lintian reports errors"

if [ "${MAILNOOK_DPKG_INSTALL:-0}" = 1 ] && [ "$(id -u)" -eq 0 ]; then
  if dpkg-query -W mailnook >/dev/null 2>&1; then
    fail "a mailnook package is installed already; not replacing it"
  else
    dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
    getcap /usr/bin/mailnook | grep -q 'cap_net_bind_service[=+]ep' || fail "postinst did not grant the capability"
    dpkg -r mailnook >>"$work/dpkg.log" 2>&1 || fail "dpkg -r"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install, launcher, icons, manual pages and package: all checks passed"
