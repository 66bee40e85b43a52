#!/usr/bin/env python3
"""Times the agent's walk alone: `twinfold-cli serve --stdio ROOT` on this machine, fed one walk
request (subfolders, hidden folders too), until its end; no login, no client's compare.

    bench/agent_walk.py [--runs N] [--save FILE] CLI ROOT

Prints the wall time of each run and their median, the number of listings and the bytes the
agent sent. --save writes the listings as the agent sent them (the frames after its hello), so
that the output of two builds can be compared byte for byte."""
import argparse
import statistics
import struct
import subprocess
import sys
import time

WALK, LISTING, WALK_END = 1, 20, 21
HEAD = struct.Struct("<IBI")  # the length after these 4 bytes, the kind, the request's id


def read_exact(stream, n):
    data = bytearray()
    while len(data) < n:
        part = stream.read(n - len(data))
        if not part:
            raise SystemExit(f"agent_walk: the agent ended after {len(data)} of {n} bytes")
        data += part
    return bytes(data)


def walk_once(cli, root):
    agent = subprocess.Popen([cli, "serve", "--stdio", root], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    hello = read_exact(agent.stdout, 12)  # the magic and the version: answered with the same
    start = time.perf_counter()
    agent.stdin.write(hello + HEAD.pack(2 + 5, WALK, 1) + bytes([1, 1]))
    agent.stdin.flush()
    frames, listings = bytearray(), 0
    while True:
        head = read_exact(agent.stdout, HEAD.size)
        length, kind, _ = HEAD.unpack(head)
        body = read_exact(agent.stdout, length - 5)
        if kind == WALK_END:
            break
        if kind != LISTING:
            raise SystemExit(f"agent_walk: a frame of kind {kind} in the walk")
        listings += 1
        frames += head + body
    elapsed = time.perf_counter() - start
    agent.stdin.close()
    agent.wait()
    return elapsed, listings, bytes(frames)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--save")
    p.add_argument("cli")
    p.add_argument("root")
    a = p.parse_args()
    times = []
    for _ in range(a.runs):
        elapsed, listings, frames = walk_once(a.cli, a.root)
        times.append(elapsed)
    print(" ".join(f"{t:.3f}" for t in times), f"median {statistics.median(times):.3f} s,",
          f"{listings} listings, {len(frames)} bytes")
    if a.save:
        with open(a.save, "wb") as f:
            f.write(frames)
    return 0


if __name__ == "__main__":
    sys.exit(main())
