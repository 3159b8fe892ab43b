#!/usr/bin/env bash
# Installs what is missing, builds Mailnook and runs every test; arguments go to ctest
# (tools/test.sh -R Pop3). The tests labelled "root" skip for a normal user, and the summary says
# so; `sudo tools/test.sh -L root` runs them, building as the user who called sudo and giving
# what ctest writes into the build tree back to the tree's owner.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${MAILNOOK_BUILD_DIR:-$here/../build}
builder=()
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  "$here/install-deps.sh"
  builder=(sudo -u "$SUDO_USER" env "MAILNOOK_BUILD_DIR=$build")
fi
# Dovecot's IMAP server is the reference of the differential tests; it never runs as a daemon here.
"$here/../bench/install-peers.sh" dovecot-imapd
"${builder[@]}" "$here/build.sh"
status=0
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" "$@" || status=$?
if [ "$(id -u)" -eq 0 ]; then
  chown -R --reference="$build" "$build/Testing"
elif [ $# -eq 0 ]; then
  mapfile -t root_tests < <(ctest --test-dir "$build" -N -L root | sed -n 's/^ *Test *#[0-9]*: //p')
  echo "Skipped as they need root: ${root_tests[*]}. Run them with: sudo tools/test.sh -L root"
fi
exit "$status"
