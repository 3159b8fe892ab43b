#!/usr/bin/env python3
"""Soak: pushes messages through SMTP and fetches and deletes them through POP3 in alternation,
for at least the given number of messages and minutes, against the built program in a sandbox.

Reports messages lost or altered (both must be 0), the program's resident memory and open
descriptors at the start and the end (they must be flat), and the SMTP and POP3 rates for each
interval (they must not decay as History grows). Not run by CI:

    bench/soak.py --program build/app/mailnook --passwd build/tools/mailnook-passwd
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "faults"))

from harness import Gateway  # noqa: E402
from mailclient import (Pop3Client, SmtpClient, message_lines, process_figures,  # noqa: E402
                        serial_of, stored_bytes)

USER = b"soak"
PASSWORD = b"soak-password"


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the built mailnook executable")
    parser.add_argument("--passwd", required=True, help="the built mailnook-passwd tool")
    parser.add_argument("--messages", type=int, default=100_000)
    parser.add_argument("--minutes", type=float, default=30.0)
    parser.add_argument("--batch", type=int, default=200, help="messages per SMTP session")
    parser.add_argument("--interval", type=float, default=60.0, help="seconds per rate line")
    return parser.parse_args()


class Interval:
    def __init__(self):
        self.start = time.monotonic()
        self.sent = 0
        self.fetched = 0
        self.smtp_seconds = 0.0
        self.pop3_seconds = 0.0


def send_batch(gateway, first_serial, count, interval):
    began = time.monotonic()
    client = SmtpClient(gateway.smtp_port)
    client.expect(b"HELO soak", b"250 OK\r\n")
    for serial in range(first_serial, first_serial + count):
        reply = client.send_message(USER, message_lines(serial))
        if reply != b"250 OK\r\n":
            raise AssertionError(f"message {serial} answered {reply!r}")
    client.quit()
    interval.sent += count
    interval.smtp_seconds += time.monotonic() - began


def fetch_and_delete(gateway, outstanding, interval, altered):
    """Fetches every waiting message, checks it against what was sent and deletes it."""
    began = time.monotonic()
    client = Pop3Client(gateway.pop3_port, USER, PASSWORD)
    count = client.count()
    for number in range(1, count + 1):
        content = client.retrieve(number)
        serial = serial_of(content)
        if serial not in outstanding:
            altered.append(("unknown or repeated", serial, len(content)))
        elif content != stored_bytes(message_lines(serial)):
            altered.append(("altered", serial, len(content)))
        outstanding.discard(serial)
        client.delete(number)
    client.quit()
    interval.fetched += count
    interval.pop3_seconds += time.monotonic() - began


def rate(count, seconds):
    return count / seconds if seconds > 0 else 0.0


def cpu_seconds(pid):
    """User and system time the program has used: unlike the rates, not bent by other load on
    the machine."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    arguments = parse_arguments()
    os.environ["MAILNOOK"] = os.path.abspath(arguments.program)
    os.environ["MAILNOOK_PASSWD"] = os.path.abspath(arguments.passwd)
    gateway = Gateway()
    try:
        gateway.make_store()
        gateway.set_password(USER.decode(), PASSWORD.decode())
        gateway.start()
        pid = gateway.process.pid
        start_rss, start_fds = process_figures(pid)
        print(f"sandbox {gateway.root}, program PID {pid}", flush=True)
        print(f"start: RSS {start_rss} KiB, {start_fds} open descriptors", flush=True)
        print("minute  sent  fetched  smtp msg/s  pop3 msg/s  CPU ms/msg  History  RSS KiB  fds  load",
              flush=True)

        began = time.monotonic()
        deadline = began + arguments.minutes * 60
        outstanding, altered = set(), []
        serial, total_sent, total_fetched = 1, 0, 0
        interval = Interval()
        interval_cpu = cpu_seconds(pid)
        while total_sent < arguments.messages or time.monotonic() < deadline:
            count = arguments.batch
            send_batch(gateway, serial, count, interval)
            outstanding.update(range(serial, serial + count))
            serial += count
            total_sent += count
            before = interval.fetched
            fetch_and_delete(gateway, outstanding, interval, altered)
            total_fetched += interval.fetched - before
            if time.monotonic() - interval.start >= arguments.interval:
                rss, fds = process_figures(pid)
                history = len(os.listdir(gateway.path("History")))
                cpu = cpu_seconds(pid)
                per_message = 1000 * (cpu - interval_cpu) / max(1, interval.sent)
                print(f"{(time.monotonic() - began) / 60:6.1f} {interval.sent:5d} {interval.fetched:8d} "
                      f"{rate(interval.sent, interval.smtp_seconds):11.1f} "
                      f"{rate(interval.fetched, interval.pop3_seconds):11.1f} "
                      f"{per_message:11.2f} {history:8d} {rss:8d} {fds:4d} {os.getloadavg()[0]:5.1f}",
                      flush=True)
                interval = Interval()
                interval_cpu = cpu

        end_rss, end_fds = process_figures(pid)
        left = gateway.files("Mail")
        history = len(os.listdir(gateway.path("History")))
        print(f"end: RSS {end_rss} KiB, {end_fds} open descriptors", flush=True)
        print(f"messages sent {total_sent}, fetched {total_fetched}, in History {history}, "
              f"left in Mail {len(left)}")
        print(f"lost {len(outstanding)}, altered {len(altered)}")
        for entry in altered[:20]:
            print("  ", entry)
        print(f"elapsed {(time.monotonic() - began) / 60:.1f} minutes")
        code = gateway.stop()
        if code != 0:
            print(f"the program ended with {code}: {gateway.stderr()}")
        return 0 if not outstanding and not altered and code == 0 else 1
    finally:
        gateway.close()


if __name__ == "__main__":
    sys.exit(main())
