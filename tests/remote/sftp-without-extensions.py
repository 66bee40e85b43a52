#!/usr/bin/env python3
"""Runs an SFTP server (the arguments) and passes its conversation through, but for the
extensions of its version answer, which it leaves out: a server that offers none of them."""

import os
import subprocess
import sys
import threading

server = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)


def read_exact(fd, size):
    data = b""
    while len(data) < size:
        chunk = os.read(fd, size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def copy(src, dst, close):
    while True:
        data = os.read(src, 1 << 16)
        if not data:
            break
        os.write(dst, data)
    close()


threading.Thread(target=copy, args=(0, server.stdin.fileno(), server.stdin.close), daemon=True).start()
out = server.stdout.fileno()
head = read_exact(out, 4)
if head is not None:
    body = read_exact(out, int.from_bytes(head, "big"))
    if body is not None:
        # The type and the version, nothing after them.
        os.write(1, (5).to_bytes(4, "big") + body[:5])
        copy(out, 1, lambda: None)
os.close(1)
server.wait()
