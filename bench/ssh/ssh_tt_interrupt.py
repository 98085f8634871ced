#!/usr/bin/env python3
# OpenSSH's client in a pseudo-terminal, for bench/ssh/interrupt.mjs: sets the prompt, starts
# COMMAND, sends Ctrl+C DELAY seconds later and reads the terminal until the next prompt shows.
# Reads as a terminal does, everything as it comes. Prints one JSON line per round:
#   {"interrupt_to_prompt": seconds, "bytes_after_interrupt": n}
#   ssh_tt_interrupt.py HOST PORT USER KEY COMMAND DELAY ROUNDS
import fcntl
import json
import os
import pty
import select
import struct
import sys
import termios
import time

PROMPT = b"ISTEM> "

host, port, user, key, command, delay, rounds = sys.argv[1:8]
pid, fd = pty.fork()
if pid == 0:
    os.execvp("ssh", ["ssh", "-tt", "-p", port, "-i", key, "-o", "StrictHostKeyChecking=no",
                      "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", f"{user}@{host}"])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 160, 0, 0))


def read(seconds, marker=None):
    """Reads for `seconds`, or until `marker` shows; answers when it showed and the bytes read."""
    tail = b""
    count = 0
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            if marker is None:
                return None, count
            raise SystemExit(f"no {marker!r} within {seconds} s; last: {tail[-200:]!r}")
        if not select.select([fd], [], [], left)[0]:
            continue
        chunk = os.read(fd, 65536)
        count += len(chunk)
        if marker is None:
            continue
        tail = tail[-len(marker):] + chunk
        if marker in tail:
            return time.monotonic(), count


os.write(fd, b"PS1='IS''TEM> '\n")
read(60, PROMPT)
for _ in range(int(rounds)):
    os.write(fd, command.encode() + b"\n")
    # What comes before the interrupt is read meanwhile, as a terminal reads it.
    read(float(delay))
    os.write(fd, b"\x03")
    interrupted = time.monotonic()
    shown, count = read(600, PROMPT)
    print(json.dumps({"interrupt_to_prompt": shown - interrupted, "bytes_after_interrupt": count}), flush=True)
os.write(fd, b"exit\n")
os.close(fd)
os.waitpid(pid, 0)
