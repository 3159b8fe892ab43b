#!/usr/bin/env bash
# Measures the SMTP receiver and the POP3 server of the built program on loopback, side by side
# with Postfix's smtp-sink and Dovecot's POP3 on the same machine in the same run, and prints the
# figures with their ratios. Run by hand, never by CI:
#
#   bench/run.sh
#
# Builds into $MAILNOOK_BUILD_DIR (default build/), works in a fresh directory under
# $MAILNOOK_BENCH_DIR (default /var/tmp, which is on disk where /tmp may be a tmpfs, and the
# durable save rate means nothing in memory). IMAP_ONLY=1 runs the IMAP rows alone (Mailnook
# beside Dovecot's IMAP, right after the start), POP3_ONLY=1 the POP3 rows alone (Mailnook beside
# Dovecot's POP3, right after the start). Sizes can be changed through LOCKSTEP_COUNT,
# PIPELINED_COUNT, CONNECTION_COUNT, WAITING_COUNT, POP3_SMALL_COUNT, POP3_LARGE_COUNT and
# LOG_TRAFFIC_MB (the logged traffic after which the shown log's memory is read),
# HANDSHAKE_COUNT, IMAP_SELECT_COUNT (the messages in INBOX for the login rows),
# IMAP_LOGIN_ROUNDS, IMAP_SMALL_COUNT (FETCH and STORE), IMAP_LARGE_COUNT (1 MB each) and
# IDLE_COUNT (messages timed from SMTP's 250 to IMAP's EXISTS), IMAP_MOVE_COUNTS (the sizes
# of INBOX moved to Trash beside a History of IMAP_HISTORY_COUNT files) and IMAP_COPY_COUNT
# (messages copied into a mailbox of the user's own). The TLS rows run last, Mailnook and Dovecot on the certificate Mailnook makes.
#
# The disk's durable save rate swings several-fold within minutes on a shared machine, and a
# loaded machine moves every rate, so the ratios they would decide are measured in
# LOCKSTEP_ROUNDS (default 5) interleaved rounds: Mailnook's lock-step rounds (LOCKSTEP_COUNT
# messages) alternate with the disk's durable-save rounds, the log-shown rounds with the
# log-hidden ones (lock-step, and CONNECTION_COUNT connections), and Mailnook's connection
# rounds with those of an smtp-sink started beside it, and the rounds with new-mail
# notifications on (a stand-in notification service answering) with those with them off; the
# order flips each round, after one uncounted round of each. Each round gives a ratio of two runs seconds apart; the table shows
# the medians of the rates and the median of the per-round ratios, with every round's ratio
# beside it.
# Every server it starts it stops again by PID; the working directory is removed unless
# KEEP_BENCH_DIR=1.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${MAILNOOK_BUILD_DIR:-$top/build}
lockstep_count=${LOCKSTEP_COUNT:-2000}
lockstep_rounds=${LOCKSTEP_ROUNDS:-5}
pipelined_count=${PIPELINED_COUNT:-5000}
connection_count=${CONNECTION_COUNT:-5000}
waiting_count=${WAITING_COUNT:-10000}
pop3_small_count=${POP3_SMALL_COUNT:-2000}
pop3_large_count=${POP3_LARGE_COUNT:-20}
log_traffic_mb=${LOG_TRAFFIC_MB:-1000}
handshake_count=${HANDSHAKE_COUNT:-1000}
imap_only=${IMAP_ONLY:-0}
pop3_only=${POP3_ONLY:-0}
imap_select_count=${IMAP_SELECT_COUNT:-60000}
imap_login_rounds=${IMAP_LOGIN_ROUNDS:-20}
imap_small_count=${IMAP_SMALL_COUNT:-2000}
imap_large_count=${IMAP_LARGE_COUNT:-20}
idle_count=${IDLE_COUNT:-50}
imap_move_counts=${IMAP_MOVE_COUNTS:-2000 10000}
imap_history_count=${IMAP_HISTORY_COUNT:-20000}
imap_copy_count=${IMAP_COPY_COUNT:-2000}
small_size=2048
medium_size=5000000
large_size=50000000
pop3_large_size=1000000
pop3_huge_size=100000000
password=bench-secret

say() { printf '%s\n' "$*" >&2; }

# ---------------------------------------------------------------------------------------------
# What the run needs

"$top/bench/install-peers.sh"
say "building into $build"
MAILNOOK_BUILD_DIR=$build "$top/tools/build.sh" -DMAILNOOK_GUI=ON >"${TMPDIR:-/tmp}/mailnook-bench-build.log" 2>&1 ||
  { say "build failed, see ${TMPDIR:-/tmp}/mailnook-bench-build.log"; exit 1; }
tools=$build/bench
program=$build/app/mailnook
passwd_tool=$build/tools/mailnook-passwd

work=$(mktemp -d "${MAILNOOK_BENCH_DIR:-/var/tmp}/mailnook-bench.XXXXXX")
# Dovecot's mail processes may not run as root; when we are root they run as nobody, who must be
# able to reach its maildir below this directory.
chmod 0711 "$work"

# ---------------------------------------------------------------------------------------------
# The servers we start, and only those, are stopped by PID at the end, whatever happens.

started=()
stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  say "PID $pid did not end on SIGTERM within 10 s; killing it"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
stop_started() {
  local pid
  for pid in "${started[@]}"; do stop_pid "$pid"; done
  started=()
}
forget_pid() {
  local kept=() pid
  for pid in "${started[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  started=("${kept[@]}")
}
finish() {
  stop_started
  if [ "${KEEP_BENCH_DIR:-0}" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
}
trap finish EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits until a server greets on the port, then ends that probe politely with QUIT (or the
# command given).
wait_ready() {
  local port=$1 name=$2 goodbye=${3:-QUIT} line
  for _ in $(seq 200); do
    # The braces keep the silenced stderr to the attempt; exec alone would keep it for good.
    if { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
      if read -r -t 5 line <&3 && [ -n "$line" ]; then
        printf '%s\r\n' "$goodbye" >&3
        read -r -t 5 line <&3 || true
        exec 3<&-
        return 0
      fi
      exec 3<&-
    fi
    sleep 0.05
  done
  say "$name did not greet on port $port within 10 s"
  exit 1
}

# The value of one name=value field in a client's output line.
field() { printf '%s\n' "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
rate() { field "$1" per_second; }
mbps() { field "$1" mb_per_second; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
# median VALUES...: the middle one, or the mean of the two middle ones.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# interleaved_rounds VARIABLE FIRST SECOND: LOCKSTEP_ROUNDS rounds of the functions FIRST and
# SECOND, each leaving a client's line of figures in round_output (run in this shell, not in a
# subshell, so that a server one starts is stopped by this shell), the order flipping each
# round. VARIABLE gets
# "per_second=<median of FIRST> other_per_second=<median of SECOND> ratio=<median of the rounds'
# FIRST / SECOND> rounds=<each round's ratio, comma-separated> refused=<FIRST's, summed>".
interleaved_rounds() {
  local variable=$1 first=$2 second=$3 round a b rates=() others=() ratios=() refused=0
  # One uncounted round of each first: the disk's write-back of what was measured just before
  # (the large messages) falls on it, not on the first counted round.
  "$first"; "$second"
  for round in $(seq "$lockstep_rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      "$first"; a=$round_output; "$second"; b=$round_output
    else
      "$second"; b=$round_output; "$first"; a=$round_output
    fi
    rates+=("$(rate "$a")"); others+=("$(rate "$b")"); ratios+=("$(ratio "$(rate "$a")" "$(rate "$b")")")
    refused=$((refused + $(field "$a" refused)))
  done
  printf -v "$variable" 'per_second=%s other_per_second=%s ratio=%s rounds=%s refused=%s' \
    "$(median "${rates[@]}")" "$(median "${others[@]}")" "$(median "${ratios[@]}")" \
    "$(IFS=,; printf '%s' "${ratios[*]}")" "$refused"
}

# ---------------------------------------------------------------------------------------------
# The servers

sink_user=()
[ "$(id -u)" -eq 0 ] && sink_user=(-u "$(id -un)")  # smtp-sink asks root to name the user to become

start_sink() {  # start_sink PORT [smtp-sink options...]
  local port=$1
  shift
  /usr/sbin/smtp-sink "${sink_user[@]}" "$@" "127.0.0.1:$port" 1024 >"$work/smtp-sink.log" 2>&1 &
  sink_pid=$!
  started+=("$sink_pid")
  wait_ready "$port" smtp-sink
}

mailnook_config=$work/mailnook-config
mailnook_runtime=$work/mailnook-runtime
mkdir -p "$mailnook_config/Quillmoor" "$mailnook_runtime"
chmod 0700 "$mailnook_config" "$mailnook_runtime"
mailnook_smtp=$(free_port)
mailnook_pop3=$(free_port)
mailnook_pop3s=$(free_port)
# IMAP is served only while mailnook_imap_port is set to $mailnook_imap, for the IMAP rows.
mailnook_imap=$(free_port)
mailnook_imap_port=0
mailnook_certificate=$mailnook_config/Quillmoor/Mailnook.crt
# configure_mailnook SENDS RECVS MSGS [NOTIFY]: the log switches of the next start, and the
# new-mail notifications (on unless NOTIFY is 0); the program writes them back when it ends, so
# they are set anew before each start.
configure_mailnook() {
  printf '[Settings]\nLogSends=%s\nLogRecvs=%s\nLogMsgs=%s\nAlarm=1\nNotifyNewMail=%s\n[Network]\nSmtpPort=%s\nPop3Port=%s\nImapPort=%s\nListenAddress=127.0.0.1\n' \
    "$1" "$2" "$3" "${4:-1}" "$mailnook_smtp" "$mailnook_pop3" "$mailnook_imap_port" >"$mailnook_config/Quillmoor/Mailnook.conf"
}
configure_defaults() { configure_mailnook 0 0 1; }
configure_every_log_switch() { configure_mailnook 1 1 1; }
# The default switches, with both services offering TLS (POP3 also on its TLS port).
configure_tls() {
  configure_defaults
  printf '[Tls]\nEnabled=1\nSmtpsPort=0\nPop3sPort=%s\nImapsPort=0\n' "$mailnook_pop3s" >>"$mailnook_config/Quillmoor/Mailnook.conf"
}
configure_defaults
printf '%s\n' "$password" | XDG_CONFIG_HOME=$mailnook_config "$passwd_tool" set bench

# The program as a user runs it: on a display with a notification area, its log window hidden.
# A private Xvfb with icewm's tray when both are installed; otherwise Qt's offscreen platform,
# which has no notification area, so the log window is shown and redrawn as the log grows.
# A second Xvfb without any window manager is the desktop without a tray, on which the log
# window is always shown, for the rows that compare the two.
start_xvfb() {  # start_xvfb NAME: sets xvfb_display, empty when it did not come up
  xvfb_display=
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/$1.display" >"$work/$1.log" 2>&1 &
  started+=("$!")
  for _ in $(seq 100); do [ -s "$work/$1.display" ] && break; sleep 0.1; done
  [ -s "$work/$1.display" ] && xvfb_display=":$(cat "$work/$1.display")"
  return 0
}
hidden_env=()
shown_env=(QT_QPA_PLATFORM=offscreen)
if command -v Xvfb >/dev/null; then
  if command -v icewm >/dev/null; then
    start_xvfb xvfb-tray
    if [ -n "$xvfb_display" ]; then
      DISPLAY=$xvfb_display icewm >"$work/icewm.log" 2>&1 &
      started+=("$!")
      sleep 2  # icewm's tray is up well within this; the program falls back to no tray otherwise
      hidden_env=(DISPLAY="$xvfb_display")
    fi
  fi
  start_xvfb xvfb-plain
  [ -n "$xvfb_display" ] && shown_env=(DISPLAY="$xvfb_display")
fi
if [ ${#hidden_env[@]} -gt 0 ]; then display_env=("${hidden_env[@]}"); else display_env=("${shown_env[@]}"); fi
say "Mailnook runs with ${display_env[*]}; with the log window shown: ${shown_env[*]}"

# start_mailnook DIR [hidden|shown]: the program with DIR as its working directory (holding Mail
# and History), as a user runs it or with its log window shown; mailnook_bus_env, when set,
# gives it a session bus.
mailnook_bus_env=()
start_mailnook() {
  local dir=$1 run_env=("${display_env[@]}" "${mailnook_bus_env[@]}")
  [ "${2:-}" = shown ] && run_env=("${shown_env[@]}" "${mailnook_bus_env[@]}")
  mkdir -p "$dir/Mail" "$dir/History"
  (cd "$dir" && exec env "${run_env[@]}" XDG_CONFIG_HOME="$mailnook_config" \
    XDG_RUNTIME_DIR="$mailnook_runtime" "$program" >"$dir/mailnook.log" 2>&1) &
  mailnook_pid=$!
  started+=("$mailnook_pid")
  wait_ready "$mailnook_smtp" "Mailnook's SMTP receiver"
  wait_ready "$mailnook_pop3" "Mailnook's POP3 server"
  [ "$mailnook_imap_port" = 0 ] || wait_ready "$mailnook_imap" "Mailnook's IMAP server" "z LOGOUT"
}
stop_mailnook() {
  stop_pid "$mailnook_pid"
  forget_pid "$mailnook_pid"
}

dovecot_dir=$work/dovecot
dovecot_port=$(free_port)
dovecot_pop3s=$(free_port)
dovecot_imap=$(free_port)
# The users file's password field: Mailnook's own hash, so that both servers check the same
# memory-hard hash at each login (POP3's PASS, IMAP's LOGIN).
dovecot_password_field=$(sed -n 's/^bench:/{CRYPT}/p' "$mailnook_config/Quillmoor/Mailnook.passwd")
[ -n "$dovecot_password_field" ] || { say "no hash for bench in $mailnook_config/Quillmoor/Mailnook.passwd"; exit 1; }
# start_dovecot [tls]: with "tls", STLS on its port and POP3 over TLS on $dovecot_pop3s, with
# the certificate Mailnook made.
start_dovecot() {
  local tls_settings="ssl = no" pop3s_port=0
  if [ "${1:-}" = tls ]; then
    tls_settings="ssl = yes
ssl_cert = <$mailnook_certificate
ssl_key = <$mailnook_config/Quillmoor/Mailnook.key
ssl_min_protocol = TLSv1.2"
    pop3s_port=$dovecot_pop3s
  fi
  local mail_user=$(id -un) mail_group=$(id -gn)
  # Dovecot refuses mail access as root; its login processes need a user of their own then too.
  local login_user=$mail_user internal_user=$mail_user
  if [ "$(id -u)" -eq 0 ]; then
    mail_user=nobody mail_group=nogroup login_user=dovenull internal_user=dovecot
  fi
  mkdir -p "$dovecot_dir/run" "$dovecot_dir/state" "$dovecot_dir/home"
  printf 'bench:%s:::%s::\n' "$dovecot_password_field" "$dovecot_dir/home" >"$dovecot_dir/users"
  cat >"$dovecot_dir/dovecot.conf" <<EOF
protocols = pop3 imap
listen = 127.0.0.1
base_dir = $dovecot_dir/run
state_dir = $dovecot_dir/state
log_path = $dovecot_dir/dovecot.log
$tls_settings
disable_plaintext_auth = no
auth_mechanisms = plain
default_login_user = $login_user
default_internal_user = $internal_user
first_valid_uid = 0
first_valid_gid = 0
mail_uid = $mail_user
mail_gid = $mail_group
mail_location = maildir:$dovecot_dir/maildir
passdb {
  driver = passwd-file
  args = scheme=CRYPT username_format=%u $dovecot_dir/users
}
userdb {
  driver = passwd-file
  args = username_format=%u $dovecot_dir/users
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $dovecot_port
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $pop3s_port
  }
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $dovecot_imap
  }
  inet_listener imaps {
    port = 0
  }
}
EOF
  chown -R "$mail_user:$mail_group" "$dovecot_dir/home"
  /usr/sbin/dovecot -F -c "$dovecot_dir/dovecot.conf" >"$dovecot_dir/foreground.log" 2>&1 &
  dovecot_pid=$!
  started+=("$dovecot_pid")
  dovecot_mail_user=$mail_user dovecot_mail_group=$mail_group
  wait_ready "$dovecot_port" Dovecot
}

# fill_maildir COUNT SIZE: Dovecot's maildir holds exactly these messages.
fill_maildir() {
  rm -rf "$dovecot_dir/maildir"
  "$tools/mailbox_fill" maildir --dir "$dovecot_dir/maildir" --count "$1" --size "$2"
  chown -R "$dovecot_mail_user:$dovecot_mail_group" "$dovecot_dir/maildir"
}

# ---------------------------------------------------------------------------------------------
# POP3: Mailnook and Dovecot's POP3 over the same messages (Mail for one, a Maildir for the
# other), one lock-step session each; measured after the log window's rows, or at once with
# POP3_ONLY=1.

pop3() { "$tools/pop3_load" --port "$1" --user bench --pass "$password" --expect "$2" "${@:3}"; }
pop3_rows() {
  say "Mailnook, POP3"
  mkdir -p "$work/pop-small/Mail" "$work/pop-large/Mail" "$work/pop-huge/Mail"
  "$tools/mailbox_fill" mail --dir "$work/pop-small/Mail" --count "$pop3_small_count" --size "$small_size"
  "$tools/mailbox_fill" mail --dir "$work/pop-large/Mail" --count "$pop3_large_count" --size "$pop3_large_size"
  "$tools/mailbox_fill" mail --dir "$work/pop-huge/Mail" --count 1 --size "$pop3_huge_size"
  start_mailnook "$work/pop-small"
  ours_pop_small=$(pop3 "$mailnook_pop3" "$pop3_small_count")
  stop_mailnook
  start_mailnook "$work/pop-large"
  ours_pop_large=$(pop3 "$mailnook_pop3" "$pop3_large_count")
  stop_mailnook
  start_mailnook "$work/pop-huge"
  ours_pop_huge=$(pop3 "$mailnook_pop3" 1 --watch-pid "$mailnook_pid")
  stop_mailnook
  archived=$(find "$work"/pop-*/History -type f | wc -l)

  say "Dovecot POP3"
  start_dovecot
  fill_maildir "$pop3_small_count" "$small_size"
  dovecot_pop_small=$(pop3 "$dovecot_port" "$pop3_small_count")
  fill_maildir "$pop3_large_count" "$pop3_large_size"
  dovecot_pop_large=$(pop3 "$dovecot_port" "$pop3_large_count")
  stop_pid "$dovecot_pid"; forget_pid "$dovecot_pid"
}
# The tables of Mailnook beside Dovecot: a title with the column heads, and a row with its ratio.
dovecot_table() { # TITLE
  echo
  echo "$1"
  printf '%-44s %12s %12s %8s  %s\n' measure Mailnook Dovecot '/Dovecot' target
}
dovecot_row() { printf '%-44s %12s %12s %8s  %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4"; }
pop3_table() {
  dovecot_table "POP3 (USER, PASS, STAT, RETR and DELE of each, QUIT; one session, lock-step; PASS checks the same yescrypt hash on both sides)"
  dovecot_row "$pop3_small_count x $small_size bytes, messages/s" "$(rate "$ours_pop_small")" \
    "$(rate "$dovecot_pop_small")" ">= 1.0"
  dovecot_row "$pop3_large_count x $pop3_large_size bytes, MB/s" "$(mbps "$ours_pop_large")" \
    "$(mbps "$dovecot_pop_large")" ">= 1.0"
  echo
  printf 'one %s-byte message: %s MB/s; Mailnook resident after the login %s KiB, peak while sending %s KiB (peak reset: %s)\n' \
    "$pop3_huge_size" "$(mbps "$ours_pop_huge")" "$(field "$ours_pop_huge" rss_before_kib)" \
    "$(field "$ours_pop_huge" peak_kib)" "$(field "$ours_pop_huge" peak_reset)"
  printf 'archived to History by Mailnook: %s of %s messages\n' "$archived" "$((pop3_small_count + pop3_large_count + 1))"
}
if [ "$pop3_only" = 1 ]; then
  pop3_rows
  pop3_table
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# IMAP: Mailnook and Dovecot's IMAP over the same messages (Mail for one, a Maildir for the
# other), one lock-step client each; the table comes at the end, or at once with IMAP_ONLY=1.

imap_fetch_items='(UID FLAGS RFC822.SIZE ENVELOPE)'
imap() { "$tools/imap_load" "$1" --port "$2" --user bench --pass "$password" "${@:3}"; }
# imap_suite PREFIX PORT: the rows that both servers get, INBOX filled anew for each by
# imap_fill PREFIX COUNT SIZE, which calls the fill function that knows
# where each server keeps its messages.
imap_suite() {
  local prefix=$1 port=$2
  say "  $prefix: LOGIN and SELECT over $imap_select_count messages, $imap_login_rounds times"
  imap_fill "$prefix" "$imap_select_count" "$small_size"
  printf -v "${prefix}_imap_select" '%s' "$(imap select "$port" --count "$imap_login_rounds" --expect "$imap_select_count")"
  say "  $prefix: FETCH 1:* $imap_fetch_items and UID STORE of $imap_small_count messages"
  imap_fill "$prefix" "$imap_small_count" "$small_size"
  printf -v "${prefix}_imap_fetch" '%s' \
    "$(imap fetch "$port" --items "$imap_fetch_items" --repeat 5 --expect "$imap_small_count")"
  printf -v "${prefix}_imap_store" '%s' "$(imap store "$port" --expect "$imap_small_count")"
  say "  $prefix: FETCH 1:* BODY[] of $imap_large_count x $pop3_large_size bytes"
  imap_fill "$prefix" "$imap_large_count" "$pop3_large_size"
  printf -v "${prefix}_imap_large" '%s' \
    "$(imap fetch "$port" --items 'BODY[]' --repeat 3 --expect "$imap_large_count")"
}
# Mailnook reads its Mail afresh at each start, so each fill starts it anew over the new files.
mailnook_imap_fill() {
  [ -n "${mailnook_pid:-}" ] && stop_mailnook
  rm -rf "$work/imap"
  mkdir -p "$work/imap/Mail"
  "$tools/mailbox_fill" mail --dir "$work/imap/Mail" --count "$2" --size "$3"
  start_mailnook "$work/imap"
}
dovecot_imap_fill() { fill_maildir "$2" "$3"; }
imap_fill() { "${1}_imap_fill" "$@"; }

say "Mailnook, IMAP"
mailnook_imap_port=$mailnook_imap
configure_defaults
mailnook_pid=
imap_suite mailnook "$mailnook_imap"
say "  mailnook: FETCH BODY[] of one $pop3_huge_size-byte message, resident size before and after"
mailnook_imap_fill mailnook 1 "$pop3_huge_size"
mailnook_imap_huge=$(imap fetch "$mailnook_imap" --items 'BODY[]' --expect 1 --watch-pid "$mailnook_pid")
say "  mailnook: $idle_count messages over SMTP, each timed from the 250 to EXISTS in IDLE"
mailnook_imap_fill mailnook 0 "$small_size"
mailnook_imap_idle=$(imap idle "$mailnook_imap" --smtp-port "$mailnook_smtp" --count "$idle_count")
# MOVE to Trash and COPY into a mailbox of its own: Mailnook's alone, as their costs are its own
# store's (Trash is the directory History, which holds other messages too).
mailnook_imap_moves=()
for count in $imap_move_counts; do
  say "  mailnook: UID MOVE of $count messages from INBOX to Trash beside $imap_history_count in History"
  stop_mailnook
  rm -rf "$work/imap"
  mkdir -p "$work/imap/Mail" "$work/imap/History"
  "$tools/mailbox_fill" mail --dir "$work/imap/Mail" --count "$count" --size "$small_size"
  "$tools/mailbox_fill" mail --dir "$work/imap/History" --count "$imap_history_count" --size "$small_size" \
    --first $((count + 1))
  start_mailnook "$work/imap"
  mailnook_imap_moves+=("$(imap transfer "$mailnook_imap" --verb MOVE --to Trash --expect "$count")")
done
say "  mailnook: UID COPY of $imap_copy_count messages into a mailbox of the user's own"
mailnook_imap_fill mailnook "$imap_copy_count" "$small_size"
mailnook_imap_copy=$(imap transfer "$mailnook_imap" --verb COPY --to Copies --create yes --expect "$imap_copy_count")
stop_mailnook
mailnook_pid=
rm -rf "$work/imap"
mailnook_imap_port=0
configure_defaults

say "Dovecot IMAP"
start_dovecot
wait_ready "$dovecot_imap" "Dovecot's IMAP" "z LOGOUT"
imap_suite dovecot "$dovecot_imap"
stop_pid "$dovecot_pid"; forget_pid "$dovecot_pid"

imap_table() {
  dovecot_table "IMAP (lock-step, one session; LOGIN checks the same yescrypt hash on both sides)"
  dovecot_row "LOGIN + SELECT, $imap_select_count messages, per second" "$(rate "$mailnook_imap_select")" \
    "$(rate "$dovecot_imap_select")" ">= 1.0"
  dovecot_row "FETCH 1:* ENVELOPE..., $imap_small_count msgs/s" "$(rate "$mailnook_imap_fetch")" \
    "$(rate "$dovecot_imap_fetch")" ">= 1.0"
  dovecot_row "FETCH BODY[], $imap_large_count x $pop3_large_size bytes, MB/s" "$(mbps "$mailnook_imap_large")" \
    "$(mbps "$dovecot_imap_large")" ">= 1.0"
  dovecot_row "UID STORE +FLAGS (\\Seen), $imap_small_count msgs/s" "$(rate "$mailnook_imap_store")" \
    "$(rate "$dovecot_imap_store")" ">= 1.0"
  echo
  printf 'LOGIN / SELECT, ms each (mean of %s after one uncounted): Mailnook %s / %s, Dovecot %s / %s\n' \
    "$imap_login_rounds" "$(field "$mailnook_imap_select" login_ms)" "$(field "$mailnook_imap_select" select_ms)" \
    "$(field "$dovecot_imap_select" login_ms)" "$(field "$dovecot_imap_select" select_ms)"
  printf 'FETCH rows: the median of their rounds; the first round took %s s / %s s (ENVELOPE), %s s / %s s (BODY[])\n' \
    "$(field "$mailnook_imap_fetch" first_seconds)" "$(field "$dovecot_imap_fetch" first_seconds)" \
    "$(field "$mailnook_imap_large" first_seconds)" "$(field "$dovecot_imap_large" first_seconds)"
  printf 'SMTP 250 to EXISTS on an idling Mailnook session: median %s ms, slowest %s ms of %s (target <= 50 ms)\n' \
    "$(field "$mailnook_imap_idle" median_ms)" "$(field "$mailnook_imap_idle" max_ms)" "$idle_count"
  for moved in "${mailnook_imap_moves[@]}"; do
    printf 'Mailnook, UID MOVE of %s messages from INBOX to Trash beside %s in History: %s s, %s msgs/s\n' \
      "$(field "$moved" messages)" "$imap_history_count" "$(field "$moved" seconds)" "$(field "$moved" per_second)"
  done
  printf 'Mailnook, UID COPY of %s messages into a mailbox of its own: %s s, %s msgs/s\n' \
    "$(field "$mailnook_imap_copy" messages)" "$(field "$mailnook_imap_copy" seconds)" \
    "$(field "$mailnook_imap_copy" per_second)"
  printf 'Mailnook, one %s-byte FETCH BODY[]: %s MB/s; resident %s KiB before, %s KiB after, peak %s KiB (peak reset: %s; flat is the target)\n' \
    "$pop3_huge_size" "$(mbps "$mailnook_imap_huge")" "$(field "$mailnook_imap_huge" rss_before_kib)" \
    "$(field "$mailnook_imap_huge" rss_after_kib)" "$(field "$mailnook_imap_huge" peak_kib)" \
    "$(field "$mailnook_imap_huge" peak_reset)"
}
if [ "$imap_only" = 1 ]; then
  imap_table
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# The measurements

# measure VARIABLE COMMAND...: the command's line of figures into VARIABLE; a failing client
# ends the run.
measure() {
  local variable=$1 output
  shift
  output=$("$@")
  printf -v "$variable" '%s' "$output"
}

# One round of each side of the lock-step / durable-saves comparison.
lockstep_round() {
  measure round_output "$tools/smtp_load" lockstep --port "$lockstep_port" --count "$lockstep_count" --size "$small_size"
}
durable_round() {
  measure round_output "$tools/durable_saves" --dir "$work/saves" --count "$lockstep_count" --size "$small_size"
}

smtp_suite() {  # smtp_suite PORT PREFIX [watch pid]: the same SMTP figures for one server
  local port=$1 prefix=$2 watch=${3:-}
  local watch_args=()
  [ -n "$watch" ] && watch_args=(--watch-pid "$watch")
  say "  $prefix: one message of $medium_size and of $large_size bytes"
  measure "${prefix}_medium" "$tools/smtp_load" large --port "$port" --size "$medium_size" "${watch_args[@]}"
  measure "${prefix}_large" "$tools/smtp_load" large --port "$port" --size "$large_size" "${watch_args[@]}"
  if [ "$prefix" = ours ]; then
    say "  $prefix: $lockstep_rounds rounds of $lockstep_count messages lock-step, interleaved with as many durable saves"
    lockstep_port=$port
    interleaved_rounds "${prefix}_lockstep" lockstep_round durable_round
  else
    say "  $prefix: $lockstep_count messages lock-step"
    measure "${prefix}_lockstep" "$tools/smtp_load" lockstep --port "$port" --count "$lockstep_count" \
      --size "$small_size"
  fi
  say "  $prefix: $pipelined_count messages pipelined"
  measure "${prefix}_pipelined" "$tools/smtp_load" pipelined --port "$port" --count "$pipelined_count" \
    --size "$small_size"
  if [ "$prefix" = ours ]; then
    say "  $prefix: $lockstep_rounds rounds of $connection_count connections, interleaved with as many to smtp-sink"
    connections_port=$port
    interleaved_rounds "${prefix}_connections" ours_connection_round sink_connection_round
  else
    say "  $prefix: $connection_count connections"
    measure "${prefix}_connections" "$tools/smtp_load" connections --port "$port" --count "$connection_count"
  fi
}

# One round of each side of the connections comparison, against an smtp-sink running beside
# Mailnook, so that both are measured seconds apart on the same machine.
ours_connection_round() {
  measure round_output "$tools/smtp_load" connections --port "$connections_port" --count "$connection_count"
}
sink_connection_round() {
  measure round_output "$tools/smtp_load" connections --port "$beside_sink_port" --count "$connection_count"
}

# The same against a login in the sessions: smtp-sink announces AUTH and takes any response.
auth_plain=$(printf '\0bench\0%s' "$password" | base64 -w0)
auth_lockstep_round() {
  measure round_output "$tools/smtp_load" lockstep --port "$lockstep_port" --count "$lockstep_count" --size "$small_size" \
    --auth-plain "$auth_plain"
}
ours_auth_connection_round() {
  measure round_output "$tools/smtp_load" connections --port "$connections_port" --count "$connection_count" \
    --auth-plain "$auth_plain"
}
sink_auth_connection_round() {
  measure round_output "$tools/smtp_load" connections --port "$beside_sink_port" --count "$connection_count" \
    --auth-plain "$auth_plain"
}

say "durable saves on $(df -P "$work" | awk 'NR == 2 { print $1 " (" $6 ")" }'), beside Mailnook's lock-step rounds"
mkdir -p "$work/saves"

say "smtp-sink, discarding"
port=$(free_port)
start_sink "$port"
smtp_suite "$port" sink
stop_pid "$sink_pid"; forget_pid "$sink_pid"

say "smtp-sink -d, one file per message"
mkdir -p "$work/sink-dump"
port=$(free_port)
start_sink "$port" -d "$work/sink-dump/"
smtp_suite "$port" dump
stop_pid "$sink_pid"; forget_pid "$sink_pid"
dump_files=$(find "$work/sink-dump" -type f | wc -l)

say "Mailnook, SMTP"
beside_sink_port=$(free_port)
start_sink "$beside_sink_port"
beside_sink_pid=$sink_pid
start_mailnook "$work/smtp"
smtp_suite "$mailnook_smtp" ours "$mailnook_pid"
say "  ours: $lockstep_rounds rounds of $lockstep_count messages lock-step after AUTH PLAIN (mode any), interleaved with as many without"
interleaved_rounds auth_lockstep auth_lockstep_round lockstep_round
say "  ours: $lockstep_rounds rounds of $connection_count connections with EHLO and AUTH PLAIN, interleaved with as many to smtp-sink"
interleaved_rounds auth_connections ours_auth_connection_round sink_auth_connection_round
stop_mailnook
stop_pid "$beside_sink_pid"; forget_pid "$beside_sink_pid"
stored=$(find "$work/smtp/Mail" -maxdepth 1 -type f -name 'SMP*.bench' | wc -l)
largest=$(find "$work/smtp/Mail" -maxdepth 1 -type f -name 'SMP*.bench' -printf '%s\n' | sort -n | tail -1)
# The uncounted rounds too; the plain lock-step rounds ran twice, beside the durable saves and
# beside the logged-in ones.
sent=$((2 + 3 * (lockstep_rounds + 1) * lockstep_count + pipelined_count))

say "Mailnook, SMTP connections with $waiting_count messages waiting"
mkdir -p "$work/waiting/Mail"
"$tools/mailbox_fill" mail --dir "$work/waiting/Mail" --count "$waiting_count" --size "$small_size"
start_mailnook "$work/waiting"
ours_waiting=$("$tools/smtp_load" connections --port "$mailnook_smtp" --count "$connection_count")
stop_mailnook

# best_medium VARIABLE PORT: the fastest of three 5 MB messages, which take a few tens of ms each.
best_medium() {
  local variable=$1 port=$2 best= output
  for _ in 1 2 3; do
    output=$("$tools/smtp_load" large --port "$port" --size "$medium_size")
    if [ -z "$best" ] || awk -v a="$(mbps "$output")" -v b="$(mbps "$best")" 'BEGIN { exit !(a > b) }'; then
      best=$output
    fi
  done
  printf -v "$variable" '%s' "$best"
}
log_suite() {  # log_suite PREFIX hidden|shown: the log window's 5 MB row, for one way of running
  say "  $1: one message of $medium_size bytes"
  start_mailnook "$work/log-$1" "$2"
  best_medium "${1}_medium" "$mailnook_smtp"
  stop_mailnook
  rm -rf "$work/log-$1"
}
# log_lockstep_round hidden|shown: one lock-step run on a fresh start with the log window so.
log_lockstep_round() {
  start_mailnook "$work/log-lockstep" "$1"
  measure round_output "$tools/smtp_load" lockstep --port "$mailnook_smtp" --count "$lockstep_count" \
    --size "$small_size"
  stop_mailnook
  rm -rf "$work/log-lockstep"
}
hidden_lockstep_round() { log_lockstep_round hidden; }
shown_lockstep_round() { log_lockstep_round shown; }
# log_connections_round hidden|shown: the same for connections.
log_connections_round() {
  start_mailnook "$work/log-connections" "$1"
  measure round_output "$tools/smtp_load" connections --port "$mailnook_smtp" --count "$connection_count"
  stop_mailnook
  rm -rf "$work/log-connections"
}
hidden_connections_round() { log_connections_round hidden; }
shown_connections_round() { log_connections_round shown; }
resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

say "Mailnook's log window, every log switch on: hidden behind the tray, and shown"
configure_every_log_switch
have_hidden=0
if [ ${#hidden_env[@]} -gt 0 ]; then
  have_hidden=1
  log_suite all_hidden hidden
fi
configure_every_log_switch
log_suite all_shown shown
if [ "$have_hidden" = 1 ]; then
  say "  $lockstep_rounds rounds of $lockstep_count messages lock-step, log shown and hidden in turn"
  interleaved_rounds all_lockstep shown_lockstep_round hidden_lockstep_round
  say "  $lockstep_rounds rounds of $connection_count connections, log shown and hidden in turn"
  interleaved_rounds all_connections shown_connections_round hidden_connections_round
else
  say "  $lockstep_count messages lock-step and $connection_count connections, log shown"
  shown_lockstep_round
  all_lockstep=$round_output
  shown_connections_round
  all_connections=$round_output
fi

say "Mailnook's log window with the default switches, shown"
configure_defaults
start_mailnook "$work/log-default-shown" shown
measure default_shown_lockstep "$tools/smtp_load" lockstep --port "$mailnook_smtp" --count "$lockstep_count" \
  --size "$small_size"
measure default_shown_connections "$tools/smtp_load" connections --port "$mailnook_smtp" --count "$connection_count"
stop_mailnook
rm -rf "$work/log-default-shown"

# New-mail notifications: a private session bus on which the tests' stand-in notification
# service answers every Notify call and records it, so that the notifying side does all its work.
notify_record=$work/notify-record.jsonl
notify_service_is_up() {
  DBUS_SESSION_BUS_ADDRESS=$1 gdbus call --session --timeout 5 --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
    org.freedesktop.Notifications 2>/dev/null | grep -q true
}
start_notification_service() {
  command -v dbus-daemon >/dev/null && command -v gdbus >/dev/null && python3 -c 'import dbus, gi' 2>/dev/null ||
    return 1
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/notify-bus" 2>"$work/notify-bus.log" &
  started+=("$!")
  for _ in $(seq 100); do [ -s "$work/notify-bus" ] && break; sleep 0.1; done
  [ -s "$work/notify-bus" ] || return 1
  local address
  address=$(head -1 "$work/notify-bus")
  DBUS_SESSION_BUS_ADDRESS=$address python3 "$top/tests/desktop/notification-service.py" "$notify_record" \
    >"$work/notification-service.log" 2>&1 &
  started+=("$!")
  for _ in $(seq 100); do notify_service_is_up "$address" && break; sleep 0.1; done
  notify_service_is_up "$address" || return 1
  mailnook_bus_env=(DBUS_SESSION_BUS_ADDRESS="$address")
}
# notify_round on|off lockstep|connections: one run on a fresh start with the switch so.
notify_round() {
  local switch=1
  [ "$1" = off ] && switch=0
  configure_mailnook 0 0 1 "$switch"
  start_mailnook "$work/notify-$2"
  if [ "$2" = lockstep ]; then
    measure round_output "$tools/smtp_load" lockstep --port "$mailnook_smtp" --count "$lockstep_count" \
      --size "$small_size"
  else
    measure round_output "$tools/smtp_load" connections --port "$mailnook_smtp" --count "$connection_count"
  fi
  stop_mailnook
  rm -rf "$work/notify-$2"
}
notify_on_lockstep_round() { notify_round on lockstep; }
notify_off_lockstep_round() { notify_round off lockstep; }
notify_on_connections_round() { notify_round on connections; }
notify_off_connections_round() { notify_round off connections; }

say "Mailnook with new-mail notifications on and off, a stand-in notification service answering"
have_notify=0
if start_notification_service; then
  have_notify=1
  say "  $lockstep_rounds rounds of $lockstep_count messages lock-step, notifications on and off in turn"
  interleaved_rounds notify_lockstep notify_on_lockstep_round notify_off_lockstep_round
  notify_calls=$(wc -l <"$notify_record")
  say "  $lockstep_rounds rounds of $connection_count connections, notifications on and off in turn"
  interleaved_rounds notify_connections notify_on_connections_round notify_off_connections_round
else
  say "  skipped: no dbus-daemon, gdbus or Python D-Bus binding (see tools/packages.txt)"
fi
mailnook_bus_env=()
configure_defaults

say "Mailnook, one $medium_size-byte message with Received Data off and on"
for switch in 0 1; do
  configure_mailnook 0 "$switch" 1
  start_mailnook "$work/log-received-$switch"
  best_medium "received_${switch}_medium" "$mailnook_smtp"
  stop_mailnook
  rm -rf "$work/log-received-$switch"
done

say "Mailnook's memory with the log shown and every switch on: $log_traffic_mb MB of logged traffic"
configure_every_log_switch
start_mailnook "$work/log-memory" shown
# 300 messages of 2 KB log about 39 lines each: past the first 10,000 lines.
"$tools/smtp_load" lockstep --port "$mailnook_smtp" --count 300 --size "$small_size" >/dev/null
sleep 1  # the shown log catches up
memory_first_lines=$(resident_kib "$mailnook_pid")
chunk_size=$((log_traffic_mb < 50 ? log_traffic_mb * 1000000 : 50000000))
for _ in $(seq $((log_traffic_mb * 1000000 / chunk_size))); do
  "$tools/smtp_load" large --port "$mailnook_smtp" --size "$chunk_size" >/dev/null
  rm -f "$work/log-memory/Mail/"SMP*
done
sleep 1
memory_after_traffic=$(resident_kib "$mailnook_pid")
stop_mailnook
rm -rf "$work/log-memory"
configure_defaults

pop3_rows

say "Mailnook over TLS"
# The first start with TLS makes the certificate.
configure_tls
mkdir -p "$work/tls-smtp" "$work/tls-pop/Mail"
start_mailnook "$work/tls-smtp"
measure ours_tls_large "$tools/smtp_load" large --port "$mailnook_smtp" --size "$large_size" --starttls "$mailnook_certificate"
stop_mailnook
"$tools/mailbox_fill" mail --dir "$work/tls-pop/Mail" --count "$pop3_large_count" --size "$pop3_large_size"
start_mailnook "$work/tls-pop"
ours_tls_pop_large=$(pop3 "$mailnook_pop3" "$pop3_large_count" --stls "$mailnook_certificate")
ours_stls_handshakes=$("$tools/pop3_load" handshakes --port "$mailnook_pop3" --count "$handshake_count" --stls "$mailnook_certificate")
ours_pop3s_handshakes=$("$tools/pop3_load" handshakes --port "$mailnook_pop3s" --count "$handshake_count" --tls "$mailnook_certificate")
stop_mailnook

say "Dovecot POP3 over TLS"
start_dovecot tls
fill_maildir "$pop3_large_count" "$pop3_large_size"
dovecot_tls_pop_large=$(pop3 "$dovecot_port" "$pop3_large_count" --stls "$mailnook_certificate")
dovecot_stls_handshakes=$("$tools/pop3_load" handshakes --port "$dovecot_port" --count "$handshake_count" --stls "$mailnook_certificate")
dovecot_pop3s_handshakes=$("$tools/pop3_load" handshakes --port "$dovecot_pop3s" --count "$handshake_count" --tls "$mailnook_certificate")
stop_pid "$dovecot_pid"; forget_pid "$dovecot_pid"

# ---------------------------------------------------------------------------------------------
# The table

row() {  # row MEASURE OURS OTHER1 OTHER2 TARGET
  printf '%-44s %12s %12s %12s %8s %8s  %s\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$3")" "$(ratio "$2" "$4")" "$5"
}

echo
echo "SMTP (MB = 10^6 bytes; ratios are Mailnook / the reference)"
printf '%-44s %12s %12s %12s %8s %8s  %s\n' measure Mailnook smtp-sink 'sink -d' '/sink' '/sink -d' target
row "lock-step, $small_size-byte messages/s" "$(rate "$ours_lockstep")" "$(rate "$sink_lockstep")" \
  "$(rate "$dump_lockstep")" ">= 0.85 x durable saves"
row "pipelined, $small_size-byte messages/s" "$(rate "$ours_pipelined")" "$(rate "$sink_pipelined")" \
  "$(rate "$dump_pipelined")" ""
row "one $large_size-byte message, MB/s" "$(mbps "$ours_large")" "$(mbps "$sink_large")" \
  "$(mbps "$dump_large")" ">= 1.5 x smtp-sink"
row "one $medium_size-byte message, MB/s" "$(mbps "$ours_medium")" "$(mbps "$sink_medium")" \
  "$(mbps "$dump_medium")" ""
row "connections/s" "$(rate "$ours_connections")" "$(field "$ours_connections" other_per_second)" \
  "$(rate "$dump_connections")" ">= 0.8 x smtp-sink"
row "connections/s, $waiting_count messages waiting" "$(rate "$ours_waiting")" \
  "$(field "$ours_connections" other_per_second)" "$(rate "$dump_connections")" ">= 0.5 x smtp-sink"
echo
printf 'durable saves/s of this disk: %s (median of %s rounds interleaved with the lock-step rounds)\n' \
  "$(field "$ours_lockstep" other_per_second)" "$lockstep_rounds"
printf 'lock-step / durable saves = %s, the median of the rounds %s (target >= 0.85)\n' \
  "$(field "$ours_lockstep" ratio)" "$(field "$ours_lockstep" rounds)"
printf 'connections/s / smtp-sink = %s, the median of %s rounds interleaved with an smtp-sink beside Mailnook: %s (target >= 0.8)\n' \
  "$(field "$ours_connections" ratio)" "$lockstep_rounds" "$(field "$ours_connections" rounds)"
printf 'lock-step after AUTH PLAIN (mode any) / without = %s (%s / %s messages/s), the median of the rounds %s (target >= 0.95)\n' \
  "$(field "$auth_lockstep" ratio)" "$(rate "$auth_lockstep")" "$(field "$auth_lockstep" other_per_second)" \
  "$(field "$auth_lockstep" rounds)"
printf 'connections/s with EHLO and AUTH PLAIN / smtp-sink = %s (%s / %s), the median of the rounds %s (target >= 0.8)\n' \
  "$(field "$auth_connections" ratio)" "$(rate "$auth_connections")" "$(field "$auth_connections" other_per_second)" \
  "$(field "$auth_connections" rounds)"
printf 'time for %s / %s bytes: %s s / %s s = %s (linear: %s)\n' "$large_size" "$medium_size" \
  "$(field "$ours_large" seconds)" "$(field "$ours_medium" seconds)" \
  "$(ratio "$(field "$ours_large" seconds)" "$(field "$ours_medium" seconds)")" "$((large_size / medium_size))"
printf 'peak RSS of Mailnook during the %s / %s-byte message: %s / %s KiB (resident before: %s / %s KiB, peak reset: %s)\n' \
  "$large_size" "$medium_size" "$(field "$ours_large" peak_kib)" "$(field "$ours_medium" peak_kib)" \
  "$(field "$ours_large" rss_before_kib)" "$(field "$ours_medium" rss_before_kib)" "$(field "$ours_large" peak_reset)"
printf 'stored by Mailnook: %s of %s messages, the largest %s bytes; smtp-sink -d files: %s\n' \
  "$stored" "$sent" "$largest" "$dump_files"
refusals=0
for line in "$ours_lockstep" "$ours_pipelined" "$ours_connections" "$ours_waiting" "$auth_lockstep" "$auth_connections"; do
  refusals=$((refusals + $(field "$line" refused)))
done
printf 'connections Mailnook refused while busy (the client tried again): %s\n' "$refusals"

echo
echo "SMTP with the log window (every log switch on: Sent Data, Received Data, Trace Messages);"
echo "hidden behind icewm's tray, shown on a display without a tray"
printf '%-44s %12s %12s %8s  %s\n' measure 'log hidden' 'log shown' '/hidden' target
log_row() {  # log_row MEASURE HIDDEN SHOWN [SHOWN / HIDDEN]
  local hidden=$2 shown_ratio=${4:-$(ratio "$3" "$2")}
  [ "$have_hidden" = 1 ] || hidden=- shown_ratio=-
  printf '%-44s %12s %12s %8s  %s\n' "$1" "$hidden" "$3" "$shown_ratio" ">= 0.85"
}
log_row "lock-step, $small_size-byte messages/s" "$(field "$all_lockstep" other_per_second)" "$(rate "$all_lockstep")" \
  "$(field "$all_lockstep" ratio)"
log_row "one $medium_size-byte message, MB/s" "$(mbps "${all_hidden_medium:-}")" "$(mbps "$all_shown_medium")"
log_row "connections/s" "$(field "$all_connections" other_per_second)" "$(rate "$all_connections")" \
  "$(field "$all_connections" ratio)"
[ "$have_hidden" = 1 ] &&
  printf 'lock-step and connections: medians of %s rounds each, shown / hidden the median of the rounds %s and %s\n' \
    "$lockstep_rounds" "$(field "$all_lockstep" rounds)" "$(field "$all_connections" rounds)"
echo
printf 'one %s-byte message, log hidden: Received Data on %s MB/s, off %s MB/s; on / off = %s (target >= 0.5)\n' \
  "$medium_size" "$(mbps "$received_1_medium")" "$(mbps "$received_0_medium")" \
  "$(ratio "$(mbps "$received_1_medium")" "$(mbps "$received_0_medium")")"
printf 'default switches, log shown: lock-step %s messages/s (hidden: %s), connections %s/s = %s x smtp-sink (target >= 0.6)\n' \
  "$(rate "$default_shown_lockstep")" "$(rate "$ours_lockstep")" "$(rate "$default_shown_connections")" \
  "$(ratio "$(rate "$default_shown_connections")" "$(field "$ours_connections" other_per_second)")"
printf 'resident size, log shown, every switch on: %s KiB after the first 10,000 lines, %s KiB after %s MB of logged traffic: %s KiB more (target <= 20 MB)\n' \
  "$memory_first_lines" "$memory_after_traffic" "$log_traffic_mb" "$((memory_after_traffic - memory_first_lines))"

echo
echo "SMTP with new-mail notifications, a stand-in notification service answering on a private bus"
printf '%-44s %12s %12s %8s  %s\n' measure 'notify off' 'notify on' '/off' target
notify_row() {  # notify_row MEASURE ROUNDS
  if [ "$have_notify" = 1 ]; then
    printf '%-44s %12s %12s %8s  %s\n' "$1" "$(field "$2" other_per_second)" "$(rate "$2")" "$(field "$2" ratio)" ">= 0.95"
  else
    printf '%-44s %12s %12s %8s  %s\n' "$1" - - - ">= 0.95"
  fi
}
notify_row "lock-step, $small_size-byte messages/s" "${notify_lockstep:-}"
notify_row "connections/s" "${notify_connections:-}"
[ "$have_notify" = 1 ] &&
  printf 'medians of %s rounds each, on / off the median of the rounds %s and %s; Notify calls answered during the lock-step rounds: %s for %s messages\n' \
    "$lockstep_rounds" "$(field "$notify_lockstep" rounds)" "$(field "$notify_connections" rounds)" \
    "$notify_calls" "$(((lockstep_rounds + 1) * lockstep_count))"

pop3_table

dovecot_table "TLS (Mailnook and Dovecot on the same certificate, ECDSA P-256)"
dovecot_row "POP3 STLS, $pop3_large_count x $pop3_large_size bytes, MB/s" "$(mbps "$ours_tls_pop_large")" \
  "$(mbps "$dovecot_tls_pop_large")" ">= 1.0"
dovecot_row "POP3 handshakes/s (connect, STLS, QUIT)" "$(rate "$ours_stls_handshakes")" \
  "$(rate "$dovecot_stls_handshakes")" ">= 0.8"
dovecot_row "POP3 handshakes/s (implicit TLS, QUIT)" "$(rate "$ours_pop3s_handshakes")" \
  "$(rate "$dovecot_pop3s_handshakes")" ">= 0.8"
echo
printf 'one %s-byte SMTP message over STARTTLS: %s MB/s (without TLS: %s MB/s, ratio %s)\n' "$large_size" \
  "$(mbps "$ours_tls_large")" "$(mbps "$ours_large")" "$(ratio "$(mbps "$ours_tls_large")" "$(mbps "$ours_large")")"
imap_table
