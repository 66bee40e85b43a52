#!/usr/bin/env python3
"""Turns hyperfine's JSON results of bench/remote.sh into a table of times and the ratios the
remote trees are measured by. Commands the run left out (their part failed) are named as such.

  remote_report.py walk JSON         compare over SSH: the agent against two local trees and
                                     rsync -rn --delete, SFTP against rsync -rn
  remote_report.py delay JSON        the agent's compare with the added round-trip delay
  remote_report.py copy JSON BYTES   copies of BYTES in all to the remote side: throughputs

Commands are found by the names remote.sh gives them (hyperfine -n).
"""

import sys

from report import load, print_times, verdict


def medians(path):
    r = load(path)
    print_times(r)
    return {name: x["median"] for name, x in r.items()}


def print_rows(rows, at_most=True):
    """Prints each (label, value, target): value is None when a command was left out, target is
    None for a figure shown beside the others; at_most: the value is to be at most the target."""
    for label, value, target in rows:
        if value is None:
            print(f"    {label:<34}{'-':>7}   not measured (left out above)")
        elif target is None:
            print(f"    {label:<34}{value:>7.2f}")
        else:
            print(f"    {label:<34}{value:>7.2f}   {verdict(value, target, at_most)}")


def ratio(median, a, b):
    return median[a] / median[b] if a in median and b in median else None


def walk(path):
    m = medians(path)
    print("  ratios of the medians:")
    print_rows([
        ("agent / both trees local", ratio(m, "agent", "local"), 1.5),
        ("agent / rsync -rn --delete -e ssh", ratio(m, "agent", "rsync-delete"), 0.5),
        ("sftp / rsync -rn -e ssh", ratio(m, "sftp", "rsync"), 3.0),
    ])
    print("  beside it:")
    print_rows([("ssh login alone, seconds", m.get("ssh-login"), None)])
    if "agent-before" in m:
        print_rows([("agent / agent of the build before", ratio(m, "agent", "agent-before"), None)])


def delay(path):
    m = medians(path)
    print("  the agent's compare against the time it may take:")
    print_rows([("agent, seconds", m.get("agent"), 3.0)])
    print("  beside it:")
    print_rows([
        ("agent / ssh login alone", ratio(m, "agent", "ssh-login"), None),
        ("agent / rsync -rn --delete -e ssh", ratio(m, "agent", "rsync-delete"), None),
    ])


def copy(path, size):
    m = medians(path)
    mib = size / 2**20
    for name, t in m.items():
        print(f"  {name:<12}{mib / t:>10.0f} MiB/s")
    # A throughput ratio is the inverse ratio of the times.
    print("  throughput ratios:")
    print_rows([("apply (agent) / rsync -a -e ssh", ratio(m, "rsync", "apply-agent"), 0.8)], at_most=False)
    print_rows([
        ("apply (agent) / rsync -a --fsync", ratio(m, "rsync-fsync", "apply-agent"), None),
        ("apply (sftp) / rsync -a -e ssh", ratio(m, "rsync", "apply-sftp"), None),
    ])


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "walk":
        walk(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "delay":
        delay(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "copy":
        copy(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
