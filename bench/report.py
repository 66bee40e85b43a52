#!/usr/bin/env python3
"""Turns hyperfine's JSON results of bench/compare.sh into a table of times and the ratios the
engine is measured by.

  report.py trees JSON        medians of the tree-pair commands and the three ratios
  report.py cold JSON         the same for the walk by date from a cold disk, and its two ratios
  report.py big JSON BYTES    throughput of the content test against cmp on two files of BYTES
  report.py apply UPDATE_JSON DRY_RUN_JSON   apply.sh: the update against rsync, the dry run
                              against compare

Commands are found by the names compare.sh gives them (hyperfine -n).
"""

import json
import sys


def load(path):
    with open(path, encoding="utf-8") as f:
        return {r["command"]: r for r in json.load(f)["results"]}


def print_times(results):
    print(f"  {'command':<12}{'median s':>10}{'min s':>10}{'max s':>10}{'runs':>6}")
    for name, r in results.items():
        print(f"  {name:<12}{r['median']:>10.3f}{r['min']:>10.3f}{r['max']:>10.3f}{len(r['times']):>6}")


def verdict(value, target, at_most):
    met = value <= target if at_most else value >= target
    return f"target {'<=' if at_most else '>='} {target:.2f}: {'met' if met else 'NOT met'}"


def ratios(path, rows):
    """Prints the times of JSON and, for each (label, command, peer, target), the ratio of the
    command's median to the peer's, which is to be at most the target."""
    r = load(path)
    print_times(r)
    median = {name: x["median"] for name, x in r.items()}
    print("  ratios of the medians:")
    for label, command, peer, target in rows:
        value = median[command] / median[peer]
        print(f"    {label:<24}{value:>7.2f}   {verdict(value, target, True)}")


def trees(path):
    ratios(path, [
        ("by date / rsync -rn", "by-date", "rsync", 0.5),
        ("by date / find", "by-date", "find", 1.0),
        ("by content / diff -rq", "by-content", "diff", 0.8),
    ])


def cold(path):
    ratios(path, [
        ("by date / rsync -rn", "by-date", "rsync", 0.30),
        ("by date / find", "by-date", "find", 0.40),
    ])


def big(path, size):
    r = load(path)
    print_times(r)
    mib = size / 2**20
    rate = {name: mib / x["median"] for name, x in r.items()}
    for name, v in rate.items():
        print(f"  {name:<12}{v:>10.0f} MiB/s per file")
    share = rate["by-content"] / rate["cmp"]
    print(f"  by content / cmp throughput {share:>6.2f}   {verdict(share, 0.9, False)}")


def apply(update_path, dry_path):
    update, dry = load(update_path), load(dry_path)
    print_times(update)
    print_times(dry)
    u = {name: x["median"] for name, x in update.items()}
    d = {name: x["median"] for name, x in dry.items()}
    rows = [
        ("apply / rsync -rt", u["apply"] / u["rsync"], 1.5),
        ("apply by date / rsync -rt", u["apply-by-date"] / u["rsync"], 1.5),
        ("dry run / compare", d["dry-run"] / d["compare"], 1.2),
        ("dry run / compare, by date", d["dry-run-by-date"] / d["compare-by-date"], 1.2),
    ]
    print("  ratios of the medians:")
    for label, value, target in rows:
        print(f"    {label:<28}{value:>7.2f}   {verdict(value, target, True)}")
    print("  beside the durable peer (rsync --fsync puts each file on disk, as apply does):")
    for label, value in [("apply / rsync -rt --fsync", u["apply"] / u["rsync-fsync"]),
                         ("apply by date / rsync --fsync", u["apply-by-date"] / u["rsync-fsync"])]:
        print(f"    {label:<28}{value:>7.2f}")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "trees":
        trees(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "cold":
        cold(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "apply":
        apply(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "big":
        big(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
