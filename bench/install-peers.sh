#!/usr/bin/env bash
# Installs the reference servers the benchmarks compare against (Postfix's smtp-sink, Dovecot's
# POP3) when missing, without letting either start a mail daemon on this machine: the benchmark
# runs its own private instances on loopback ports.
set -euo pipefail

mapfile -t missing < <("$(dirname "$0")/../tools/missing-packages.sh" postfix dovecot-pop3d)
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
