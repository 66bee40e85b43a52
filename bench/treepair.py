#!/usr/bin/env python3
"""Generates pairs of folder trees with known differences, for the comparison benchmarks.

A pair is a folder OUT with OUT/src, OUT/dst and OUT/manifest.json. Each side holds exactly
--files files, spread over a full tree of folders (--depth levels, --fanout subfolders each;
every folder, the root included, gets its share). Every file is one of:

  missing     only on one side; --missing of each side's files (so both lists get that many)
  newer       same size, different last byte, one side later by 2 hours to 30 days;
              --newer of the pairs, half with the source later, half with the destination
  conflict    same time, sizes differ by one byte
  duplicate   identical contents and identical times: whatever the other shares leave

So both comparison modes (by date with a threshold of a few seconds, and by content) must
put every file in the same list. The manifest holds the parameters and the count of each
result list; `check` compares a run's counts with them. Everything follows from --seed:
names, sizes, contents and times are the same whatever --jobs is.

Python 3 standard library only. Usage: treepair.py {generate,expected,check,selftest} --help
"""

import argparse
import json
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

LISTS = ["srcMiss", "dstMiss", "srcNewer", "dstNewer", "srcDups", "dstDups", "srcConflict", "dstConflict"]

# What one relative path is in the pair.
SRC_ONLY, DST_ONLY, SRC_NEWER, DST_NEWER, DUPLICATE, CONFLICT = range(6)

EXIT_NO_ROOM = 3  # generate: not enough free space or inodes for the pair
MASK64 = (1 << 64) - 1
POOL_BYTES = 1 << 20
BASE_TIME = 1_577_836_800  # 1 January 2020, UTC
TIME_RANGE = 3 * 365 * 86_400
MIN_NEWER_GAP = 2 * 3_600  # beyond any threshold and any daylight-saving shift
NEWER_GAP_RANGE = 30 * 86_400


def mix64(x):
    """A well-spread 64-bit hash of x (the splitmix64 finaliser)."""
    x = (x + 0x9E3779B97F4A7C15) & MASK64
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & MASK64
    return x ^ (x >> 31)


def parse_size(text):
    """Bytes, with an optional binary suffix: 300, 4K, 2G."""
    units = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}
    t = text.strip().upper().removesuffix("IB").removesuffix("B")
    suffix = t[-1:] if t[-1:] in units else ""
    try:
        value = int(t[: len(t) - len(suffix)]) * units[suffix]
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a size (examples: 300, 4K, 2G)")
    if value < 0:
        raise argparse.ArgumentTypeError(f"'{text}' is negative")
    return value


def ranged(convert, lo, hi, what):
    """An argparse type: `convert` of the text, between lo and hi."""

    def parse(text):
        try:
            v = convert(text)
        except ValueError:
            v = None
        if v is None or not lo <= v <= hi:
            raise argparse.ArgumentTypeError(f"'{text}' is not {what}")
        return v

    return parse


share = ranged(float, 0.0, 1.0, "a share between 0 and 1")
non_negative = ranged(int, 0, sys.maxsize, "a whole number of 0 or more")


class Plan:
    """Everything the parameters decide: folders, the kind of each path, sizes, times."""

    def __init__(self, p):
        self.p = p
        n = p["files"]
        self.missing = round(n * p["missing"])
        newer = round(n * p["newer"])
        self.src_newer = (newer + 1) // 2
        self.dst_newer = newer // 2
        self.conflict = round(n * p["conflict"])
        self.duplicate = n - self.missing - newer - self.conflict
        if self.duplicate < 0:
            raise ValueError("the shares of missing, newer and conflict files add up to more than all files")
        named = p["missing"] + p["newer"] + p["conflict"]
        if p["duplicates"] is not None and abs(named + p["duplicates"] - 1.0) > 1e-6:
            raise ValueError(
                f"--duplicates {p['duplicates']} does not fit: duplicates take what the other shares "
                f"leave, here {1.0 - named:g}"
            )
        lo = max(2, round(p["size"] * (1 - p["size_spread"] / 2)))
        hi = max(lo, round(p["size"] * (1 + p["size_spread"] / 2)))
        self.size_lo, self.size_hi = lo, hi
        self.folders = self._folders(p["depth"], p["fanout"])
        # The kind of every path, in a shuffled order; path i lies in folder i % len(folders).
        kinds = (
            [SRC_ONLY] * self.missing
            + [DST_ONLY] * self.missing
            + [SRC_NEWER] * self.src_newer
            + [DST_NEWER] * self.dst_newer
            + [CONFLICT] * self.conflict
            + [DUPLICATE] * self.duplicate
        )
        random.Random(p["seed"]).shuffle(kinds)
        self.kinds = bytes(kinds)
        self.key = mix64(p["seed"] ^ 0x5EED)

    @staticmethod
    def _folders(depth, fanout):
        """Relative folder paths of a full tree, root first, parents before children."""
        out, level = [""], [""]
        for _ in range(depth):
            level = [os.path.join(parent, f"dir{j:03d}") for parent in level for j in range(fanout)]
            out.extend(level)
        return out

    def expected(self):
        counts = dict.fromkeys(LISTS, 0)
        counts["srcMiss"] = counts["dstMiss"] = self.missing
        counts["srcNewer"], counts["dstNewer"] = self.src_newer, self.dst_newer
        counts["srcDups"] = counts["dstDups"] = self.duplicate
        counts["srcConflict"] = counts["dstConflict"] = self.conflict
        return counts


# Set in the parent before the workers fork, read by them.
_plan = None
_pool = None


def write_file(path, size, offset, flip_last, time_ns):
    """Writes `size` bytes of the pool, starting at `offset` and wrapping round, then sets the
    file's access and modification times."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)
    try:
        left = size
        while left > 0:
            n = min(left, POOL_BYTES - offset)
            chunk = _pool[offset : offset + n]
            if flip_last and n == left:
                chunk = bytearray(chunk)
                chunk[-1] ^= 0xFF
            view = memoryview(chunk)
            while view:
                view = view[os.write(fd, view) :]
            left -= n
            offset = 0
        os.utime(fd, ns=(time_ns, time_ns))
    finally:
        os.close(fd)


def make_folder_files(index):
    """Writes both sides' files of one folder."""
    plan, p = _plan, _plan.p
    rel = plan.folders[index]
    src = os.path.join(p["out"], "src", rel)
    dst = os.path.join(p["out"], "dst", rel)
    span = plan.size_hi - plan.size_lo + 1
    for i in range(index, len(plan.kinds), len(plan.folders)):
        kind = plan.kinds[i]
        h = mix64(plan.key ^ i)
        size = plan.size_lo + h % span
        offset = (h >> 24) % POOL_BYTES
        t = (BASE_TIME + (h >> 34) % TIME_RANGE) * 1_000_000_000 + (h >> 4) % 1_000_000_000
        name = f"file{i:08d}.dat"
        if kind == SRC_ONLY:
            write_file(os.path.join(src, name), size, offset, False, t)
        elif kind == DST_ONLY:
            write_file(os.path.join(dst, name), size, offset, False, t)
        elif kind == DUPLICATE:
            write_file(os.path.join(src, name), size, offset, False, t)
            write_file(os.path.join(dst, name), size, offset, False, t)
        elif kind == CONFLICT:
            write_file(os.path.join(src, name), size, offset, False, t)
            write_file(os.path.join(dst, name), size + 1, offset, False, t)
        else:
            later = t + (MIN_NEWER_GAP + (h >> 44) % NEWER_GAP_RANGE) * 1_000_000_000
            src_t, dst_t = (later, t) if kind == SRC_NEWER else (t, later)
            write_file(os.path.join(src, name), size, offset, False, src_t)
            write_file(os.path.join(dst, name), size, offset, True, dst_t)
    return index


class NoRoom(Exception):
    pass


def check_room(plan, out):
    """Refuses to start when the file system cannot hold the pair (with a tenth to spare)."""
    block = 4096
    files = 2 * plan.p["files"]
    folders = 2 * len(plan.folders)
    need_bytes = (files * (-(-(plan.size_hi + 1) // block)) + folders) * block * 11 // 10
    need_inodes = (files + folders) * 11 // 10
    probe = out
    while not os.path.exists(probe):
        probe = os.path.dirname(os.path.abspath(probe))
    st = os.statvfs(probe)
    free_bytes = st.f_bavail * st.f_frsize
    free_inodes = st.f_favail if st.f_files else need_inodes  # some file systems report no inode count
    if free_bytes < need_bytes or free_inodes < need_inodes:
        raise NoRoom(
            f"the pair needs about {need_bytes / 2**30:.1f} GiB and {need_inodes} inodes; the file system "
            f"of {probe} has {free_bytes / 2**30:.1f} GiB and {free_inodes} inodes free"
        )


def manifest_path(out):
    return os.path.join(out, "manifest.json")


def read_manifest(out):
    try:
        with open(manifest_path(out), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def params_of(args):
    return {
        "out": os.path.abspath(args.out),
        "files": args.files,
        "size": args.size,
        "size_spread": args.size_spread,
        "depth": args.depth,
        "fanout": args.fanout,
        "missing": args.missing,
        "newer": args.newer,
        "conflict": args.conflict,
        "duplicates": args.duplicates,
        "seed": args.seed,
    }


def cmd_generate(args):
    global _plan, _pool
    p = params_of(args)
    try:
        plan = Plan(p)
    except ValueError as e:
        sys.exit(f"treepair: {e}")
    old = read_manifest(args.out)
    if args.reuse and old is not None and old.get("params") == p:
        print(f"treepair: reusing {args.out}", file=sys.stderr)
        return 0
    if os.path.lexists(args.out):
        if not (args.force or args.reuse) or not os.path.isdir(args.out):
            sys.exit(f"treepair: {args.out} exists; give --force to replace it or --reuse to keep a matching pair")
        # Without a manifest the folder may be anything: replace only what this tool writes.
        extra = set(os.listdir(args.out)) - {"src", "dst", "manifest.json"}
        if extra:
            sys.exit(f"treepair: {args.out} holds other things ({', '.join(sorted(extra)[:3])}); not replacing it")
        print(f"treepair: removing the old pair in {args.out}", file=sys.stderr)
        for side in ("manifest.json", "src", "dst"):
            target = os.path.join(args.out, side)
            if os.path.isdir(target) and not os.path.islink(target):
                shutil.rmtree(target)
            elif os.path.lexists(target):
                os.remove(target)

    try:
        check_room(plan, args.out)
    except NoRoom as e:
        print(f"treepair: {e}", file=sys.stderr)
        return EXIT_NO_ROOM
    print(
        f"treepair: writing {2 * p['files']} files ({p['files']} per side) in "
        f"{len(plan.folders)} folders per side to {args.out}",
        file=sys.stderr,
    )
    started = time.monotonic()
    for side in ("src", "dst"):
        for rel in plan.folders:
            os.makedirs(os.path.join(p["out"], side, rel), exist_ok=True)
    _plan = plan
    _pool = random.Random(p["seed"]).randbytes(POOL_BYTES)
    jobs = args.jobs or os.cpu_count() or 1
    indices = range(len(plan.folders))
    if jobs == 1 or len(plan.folders) == 1:
        for i in indices:
            make_folder_files(i)
    else:
        with multiprocessing.get_context("fork").Pool(jobs) as pool:
            for _ in pool.imap_unordered(make_folder_files, indices, chunksize=4):
                pass
    # Folder times last: writing files into a folder moves its time.
    for side in ("src", "dst"):
        for rel in reversed(plan.folders):
            os.utime(os.path.join(p["out"], side, rel), ns=(BASE_TIME * 10**9, BASE_TIME * 10**9))

    print(f"treepair: done in {time.monotonic() - started:.1f} s", file=sys.stderr)
    manifest = {"params": p, "expected": plan.expected(), "folders_per_side": len(plan.folders)}
    tmp = manifest_path(args.out) + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")
    os.replace(tmp, manifest_path(args.out))
    return 0


def load_expected(out):
    m = read_manifest(out)
    if m is None:
        sys.exit(f"treepair: {out} holds no finished pair (no readable manifest.json)")
    return m["expected"]


def cmd_expected(args):
    for name, count in load_expected(args.out).items():
        print(f"{name}\t{count}")
    return 0


def parse_counts(text):
    """The counts twinfold-cli writes to standard error: one 'list<TAB>count' line each."""
    counts = {}
    for line in text.splitlines():
        name, sep, value = line.partition("\t")
        if sep and name in LISTS and value.strip().isdigit():
            counts[name] = int(value)
    return counts


def compare_counts(expected, actual, label):
    """Prints expected against actual counts; returns True when they agree."""
    ok = all(actual.get(k) == v for k, v in expected.items())
    print(f"counts {label}: {'as expected' if ok else 'MISMATCH'}")
    print(f"  {'list':<12}{'expected':>10}{'actual':>10}")
    for k, v in expected.items():
        got = actual.get(k)
        mark = "" if got == v else "  <--"
        print(f"  {k:<12}{v:>10}{'-' if got is None else got:>10}{mark}")
    return ok


def cmd_check(args):
    with open(args.counts, encoding="utf-8", errors="replace") as f:
        actual = parse_counts(f.read())
    return 0 if compare_counts(load_expected(args.out), actual, args.label or args.out) else 1


def tree_digest(root):
    """Names, sizes, times and contents of a tree, in a fixed order."""
    import hashlib

    h = hashlib.sha256()
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            st = os.stat(path)
            h.update(f"{os.path.relpath(path, root)}\0{st.st_size}\0{st.st_mtime_ns}\0".encode())
            with open(path, "rb") as f:
                h.update(f.read())
    return h.hexdigest()


def cmd_selftest(args):
    """Generates a small pair twice (one process, then several) and checks that the trees are
    the same and that twinfold-cli finds the intended counts in both modes."""
    base = ["--files", "600", "--depth", "2", "--fanout", "3", "--seed", "7", "--size", "100"]
    failures = 0
    with tempfile.TemporaryDirectory(dir=args.work) as tmp:
        a, b = os.path.join(tmp, "a"), os.path.join(tmp, "b")
        for out, jobs in ((a, "1"), (b, "3")):
            subprocess.run([sys.executable, __file__, "generate", *base, "--jobs", jobs, out], check=True)
        for side in ("src", "dst"):
            if tree_digest(os.path.join(a, side)) != tree_digest(os.path.join(b, side)):
                print(f"the {side} trees differ between one and three jobs")
                failures += 1
        expected = load_expected(a)
        if expected["srcMiss"] == 0 or expected["dstNewer"] == 0 or expected["srcConflict"] == 0:
            print("the small pair lacks a category")
            failures += 1
        for mode in ([], ["--by-date"]):
            run = subprocess.run(
                [args.cli, "compare", *mode, os.path.join(a, "src"), os.path.join(a, "dst")],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE,
                text=True,
            )
            if run.returncode != 1:
                print(f"twinfold-cli {' '.join(mode)} exited with {run.returncode}:\n{run.stderr}")
                failures += 1
            label = "by date" if mode else "by content"
            failures += not compare_counts(expected, parse_counts(run.stderr), label)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)

    g = sub.add_parser("generate", help="write a tree pair into OUT (OUT/src, OUT/dst, OUT/manifest.json)")
    g.add_argument("out", metavar="OUT")
    g.add_argument("--files", type=non_negative, default=100_000, help="files per side (100000)")
    g.add_argument("--size", type=parse_size, default=300, help="mean file size in bytes; K, M, G allowed (300)")
    g.add_argument(
        "--size-spread", type=share, default=0.5, help="sizes spread evenly over size × (1 ± spread/2) (0.5)"
    )
    g.add_argument("--depth", type=non_negative, default=3, help="folder levels below the root (3)")
    g.add_argument("--fanout", type=non_negative, default=14, help="subfolders of each folder (14)")
    g.add_argument("--missing", type=share, default=0.05, help="share of each side's files missing on the other (0.05)")
    g.add_argument("--newer", type=share, default=0.10, help="share in newer pairs, split between the sides (0.10)")
    g.add_argument("--conflict", type=share, default=0.02, help="share in conflict pairs (0.02)")
    g.add_argument(
        "--duplicates", type=share, default=None, help="share of duplicates; optional, must equal what is left"
    )
    g.add_argument("--seed", type=non_negative, default=1, help="everything follows from it (1)")
    g.add_argument("--jobs", type=non_negative, default=0, help="writer processes (0: one per CPU)")
    how = g.add_mutually_exclusive_group()
    how.add_argument("--force", action="store_true", help="replace an existing pair in OUT")
    how.add_argument("--reuse", action="store_true", help="keep OUT when it holds a pair of the same parameters")
    g.set_defaults(func=cmd_generate)

    e = sub.add_parser("expected", help="print the counts a comparison of the pair in OUT must give")
    e.add_argument("out", metavar="OUT")
    e.set_defaults(func=cmd_expected)

    c = sub.add_parser("check", help="compare the counts twinfold-cli wrote to standard error with the expected ones")
    c.add_argument("out", metavar="OUT")
    c.add_argument("counts", metavar="COUNTS_FILE", help="standard error of a twinfold-cli compare run")
    c.add_argument("--label", help="name of the run in the report")
    c.set_defaults(func=cmd_check)

    s = sub.add_parser("selftest", help="check determinism and the counts of a small pair")
    s.add_argument("--cli", required=True, help="path of twinfold-cli")
    s.add_argument("--work", required=True, help="folder for the temporary pairs")
    s.set_defaults(func=cmd_selftest)

    args = parser.parse_args()
    if args.command == "generate" and args.depth > 0 and args.fanout == 0:
        parser.error("--fanout must be at least 1 when --depth is above 0")
    if args.command == "selftest":
        os.makedirs(args.work, exist_ok=True)
    return args.func(args)


if __name__ == "__main__":
    sys.exit(main())
