#!/usr/bin/env bash
# Installs what is missing, builds Mailnook and starts it in the current directory, where it
# keeps its Mail and History folders. When a normal user's program could not take the ports its
# settings name (25 and 110 unless changed), the built program is first granted the one
# capability it needs, cap_net_bind_service, through sudo.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${MAILNOOK_BUILD_DIR:-$here/../build}/app/mailnook

# The port under `key` in section Network of the settings file, as the program reads it: a
# number from `lowest` (1 unless given) to 65535, else `default`.
network_port() {
  local file=$1 key=$2 default=$3 lowest=${4:-1} value=
  if [ -r "$file" ]; then
    value=$(awk -v key="$key" '
      { sub(/\r$/, ""); line = $0; gsub(/^[ \t]+|[ \t]+$/, "", line) }
      line ~ /^\[.*\]$/ { section = substr(line, 2, length(line) - 2); gsub(/^[ \t]+|[ \t]+$/, "", section); next }
      section == "Network" && line !~ /^[;#]/ && index(line, "=") > 0 {
        name = substr(line, 1, index(line, "=") - 1); gsub(/[ \t]+$/, "", name)
        if (name == key && !found) { found = 1; value = substr(line, index(line, "=") + 1); gsub(/^[ \t]+/, "", value); print value }
      }' "$file")
  fi
  if [[ $value =~ ^[0-9]{1,5}$ ]] && ((10#$value >= lowest && 10#$value <= 65535)); then
    echo $((10#$value))
  else
    echo "$default"
  fi
}

# Grants the capability when this user's program could not bind its ports without it.
grant_ports_if_needed() {
  [ "$(id -u)" -ne 0 ] || return 0
  local config=${XDG_CONFIG_HOME:-}
  [[ $config == /* ]] || config=$HOME/.config
  local settings=$config/Quillmoor/Mailnook.conf
  local smtp pop3 imap first_free lowest
  smtp=$(network_port "$settings" SmtpPort 25)
  pop3=$(network_port "$settings" Pop3Port 110)
  imap=$(network_port "$settings" ImapPort 143 0)  # 0: IMAP is off
  first_free=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
  lowest=$((smtp < pop3 ? smtp : pop3))
  ((imap == 0 || imap >= lowest)) || lowest=$imap
  ((lowest < first_free)) || return 0
  PATH=$PATH:/usr/sbin:/sbin getcap "$program" 2>/dev/null | grep -q cap_net_bind_service && return 0
  echo "run.sh: granting $program cap_net_bind_service through sudo, for ports $smtp, $pop3 and $imap"
  sudo setcap cap_net_bind_service=+ep "$program" \
    || echo "run.sh: could not grant it; ports below $first_free will be refused" >&2
}

"$here/build.sh"
grant_ports_if_needed
exec "$program"
