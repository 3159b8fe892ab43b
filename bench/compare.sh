#!/usr/bin/env bash
# Measures an earlier build of Mailnook against this one, side by side in one run, and prints
# each row old against new with the ratio. Run by hand, never by CI:
#
#   bench/compare.sh OLD_PROGRAM
#
# OLD_PROGRAM is the mailnook binary of the other build (a worktree of main, say). Both programs
# run at once, each in a directory and on ports of its own; every row is measured in
# COMPARE_ROUNDS (default 3) rounds, the order of the two flipping each round, and the table
# shows the medians. ROWS (default every row) names the rows to run, space-separated: lockstep
# pipelined large connections pop3-small pop3-large tls-large tls-pop3-large handshakes.
# Every server it starts it stops again by PID; the working directory is removed unless
# KEEP_BENCH_DIR=1.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${MAILNOOK_BUILD_DIR:-$top/build}
old_program=$(realpath "${1:?usage: bench/compare.sh OLD_PROGRAM}")
new_program=$build/app/mailnook
rounds=${COMPARE_ROUNDS:-3}
rows=${ROWS:-lockstep pipelined large connections pop3-small pop3-large tls-large tls-pop3-large handshakes}
tools=$build/bench
passwd_tool=$build/tools/mailnook-passwd
password=bench-secret

say() { printf '%s\n' "$*" >&2; }

say "building into $build"
MAILNOOK_BUILD_DIR=$build "$top/tools/build.sh" -DMAILNOOK_GUI=ON >"${TMPDIR:-/tmp}/mailnook-compare-build.log" 2>&1 ||
  { say "build failed, see ${TMPDIR:-/tmp}/mailnook-compare-build.log"; exit 1; }

work=$(mktemp -d "${MAILNOOK_BENCH_DIR:-/var/tmp}/mailnook-compare.XXXXXX")
started=()
stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
finish() {
  local pid
  for pid in "${started[@]}"; do stop_pid "$pid"; done
  if [ "${KEEP_BENCH_DIR:-0}" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
}
trap finish EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_ready() {
  local port=$1 line
  for _ in $(seq 200); do
    if { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
      if read -r -t 5 line <&3 && [ -n "$line" ]; then
        printf 'QUIT\r\n' >&3
        read -r -t 5 line <&3 || true
        exec 3<&-
        return 0
      fi
      exec 3<&-
    fi
    sleep 0.05
  done
  say "no greeting on port $port within 10 s"
  exit 1
}
field() { printf '%s\n' "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One side: a program with its own configuration (TLS on, POP3 also on its TLS port), ports and
# working directory; the first start makes its certificate.
declare -A program smtp pop3 pop3s dir pid
for side in old new; do
  [ "$side" = old ] && program[$side]=$old_program || program[$side]=$new_program
  smtp[$side]=$(free_port); pop3[$side]=$(free_port); pop3s[$side]=$(free_port)
  dir[$side]=$work/$side
  mkdir -p "${dir[$side]}/config/Quillmoor" "${dir[$side]}/runtime" "${dir[$side]}/run/Mail" "${dir[$side]}/run/History"
  chmod 0700 "${dir[$side]}/config" "${dir[$side]}/runtime"
  printf '[Settings]\nLogSends=0\nLogRecvs=0\nLogMsgs=1\n[Network]\nSmtpPort=%s\nPop3Port=%s\nImapPort=0\nListenAddress=127.0.0.1\n[Tls]\nEnabled=1\nSmtpsPort=0\nImapsPort=0\nPop3sPort=%s\n' \
    "${smtp[$side]}" "${pop3[$side]}" "${pop3s[$side]}" >"${dir[$side]}/config/Quillmoor/Mailnook.conf"
  printf '%s\n' "$password" | XDG_CONFIG_HOME=${dir[$side]}/config "$passwd_tool" set bench
  (cd "${dir[$side]}/run" && exec env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="${dir[$side]}/config" \
    XDG_RUNTIME_DIR="${dir[$side]}/runtime" "${program[$side]}" >"${dir[$side]}/mailnook.log" 2>&1) &
  pid[$side]=$!
  started+=("${pid[$side]}")
  wait_ready "${smtp[$side]}"
  wait_ready "${pop3[$side]}"
done
certificate() { printf '%s' "${dir[$1]}/config/Quillmoor/Mailnook.crt"; }

# measure ROW SIDE: one round of the row against one side; prints the figure compared.
measure() {
  local row=$1 side=$2 out
  local mail=${dir[$side]}/run/Mail
  case $row in
    lockstep) out=$("$tools/smtp_load" lockstep --port "${smtp[$side]}" --count 2000 --size 2048); field "$out" per_second ;;
    pipelined) out=$("$tools/smtp_load" pipelined --port "${smtp[$side]}" --count 5000 --size 2048); field "$out" per_second ;;
    large) out=$("$tools/smtp_load" large --port "${smtp[$side]}" --size 50000000); field "$out" mb_per_second ;;
    connections) out=$("$tools/smtp_load" connections --port "${smtp[$side]}" --count 5000); field "$out" per_second ;;
    tls-large) out=$("$tools/smtp_load" large --port "${smtp[$side]}" --size 50000000 --starttls "$(certificate "$side")")
      field "$out" mb_per_second ;;
    pop3-small|pop3-large|tls-pop3-large)
      local count=2000 size=2048 tls=()
      [ "$row" != pop3-small ] && count=20 size=1000000
      [ "$row" = tls-pop3-large ] && tls=(--stls "$(certificate "$side")")
      find "$mail" -mindepth 1 -delete
      "$tools/mailbox_fill" mail --dir "$mail" --count "$count" --size "$size"
      out=$("$tools/pop3_load" --port "${pop3[$side]}" --user bench --pass "$password" --expect "$count" "${tls[@]}")
      [ "$row" = pop3-small ] && field "$out" per_second || field "$out" mb_per_second ;;
    handshakes) out=$("$tools/pop3_load" handshakes --port "${pop3[$side]}" --count 1000 --stls "$(certificate "$side")")
      field "$out" per_second ;;
    *) say "unknown row $row"; exit 1 ;;
  esac
  # The SMTP rows leave their messages behind; the next round starts from an empty store.
  find "$mail" -mindepth 1 -delete
}

printf '%-16s %12s %12s %8s  %s\n' row old new new/old rounds
for row in $rows; do
  olds=() news=() ratios=()
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      o=$(measure "$row" old); n=$(measure "$row" new)
    else
      n=$(measure "$row" new); o=$(measure "$row" old)
    fi
    olds+=("$o"); news+=("$n"); ratios+=("$(ratio "$n" "$o")")
  done
  printf '%-16s %12s %12s %8s  %s\n' "$row" "$(median "${olds[@]}")" "$(median "${news[@]}")" \
    "$(median "${ratios[@]}")" "$(IFS=,; printf '%s' "${ratios[*]}")"
done
