#!/usr/bin/env bash
# Installs the reference servers that the benchmarks and the differential tests compare against
# (by default Postfix's smtp-sink and Dovecot's POP3 and IMAP; else the packages named) when
# missing, without letting any of them start a mail daemon on this machine: benchmarks and tests
# run their own private instances on loopback ports.
set -euo pipefail

packages=("$@")
[ ${#packages[@]} -eq 0 ] && packages=(postfix dovecot-pop3d dovecot-imapd)
mapfile -t missing < <("$(dirname "$0")/../tools/missing-packages.sh" "${packages[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

# invoke-rc.d asks policy-rc.d before starting a service; 101 means "not allowed". Only a policy
# we wrote ourselves is removed again.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 0755 "$policy"
  own_policy=1
fi
remove_policy() { [ "$own_policy" -eq 1 ] && "${sudo[@]}" rm -f "$policy"; true; }
trap remove_policy EXIT

# Postfix stays unconfigured: no main.cf, no mail system, nothing that could relay.
echo 'postfix postfix/main_mailer_type select No configuration' | "${sudo[@]}" debconf-set-selections
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"

# Systemd ignores policy-rc.d for socket and path units; make sure nothing stays enabled or up.
if [ -d /run/systemd/system ]; then
  for unit in postfix.service dovecot.service dovecot.socket; do
    "${sudo[@]}" systemctl disable --now "$unit" 2>/dev/null || true
  done
fi
