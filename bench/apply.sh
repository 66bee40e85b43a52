#!/usr/bin/env bash
# Measures twinfold-cli apply beside rsync on the tree pair of bench/compare.sh, in one run:
# the one-way update (copy what is missing and newer from the source) on fresh copies of the
# pair against rsync -rt --delete doing the same update, and a dry run against compare.
# Usage and settings: bench/README.md.
set -euo pipefail

usage() {
    cat <<'EOF_USAGE'
Usage: bench/apply.sh

On the tree pair of bench/compare.sh (generated in bench/out/ and reused), measures the median
wall time of
  twinfold-cli apply --action copy-src-missing,copy-src-newer   by content and --by-date
  rsync -rt --delete SRC/ DST/   and the same with --fsync (each copy on disk, as ours)
from the pair's source to a copy of its destination put back before every run (not timed), and
  twinfold-cli apply --dry-run --action copy-src-missing,copy-src-newer
  twinfold-cli compare
on the pair itself, by content and by date. Afterwards the next compare of an updated copy
must find nothing missing or newer on the source. Settings as bench/compare.sh: BENCH_FILES,
BENCH_SIZE, BENCH_DEPTH, BENCH_FANOUT, BENCH_SEED, BENCH_RUNS, BENCH_WARMUP, BENCH_OUT,
BENCH_CPUS.

Exit status: 0 when every check held, 1 otherwise.
EOF_USAGE
}

for arg in "$@"; do
    case $arg in
        -h | --help) usage; exit 0 ;;
        *) echo "apply.sh: unknown argument '$arg'" >&2; usage >&2; exit 2 ;;
    esac
done

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/common.sh
source "$HERE/../scripts/common.sh"
install_missing_packages "$HERE/packages.txt"

CLI=$BUILD/cli/twinfold-cli
FILES=${BENCH_FILES:-100000}
SIZE=${BENCH_SIZE:-300}
DEPTH=${BENCH_DEPTH:-3}
FANOUT=${BENCH_FANOUT:-14}
SEED=${BENCH_SEED:-1}
RUNS=${BENCH_RUNS:-5}
WARMUP=${BENCH_WARMUP:-1}
OUT=${BENCH_OUT:-$HERE/out}
CPUS=${BENCH_CPUS:-}
PIN=()
if [ -n "$CPUS" ]; then
    PIN=(taskset -c "0-$((CPUS - 1))")
fi
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
OK=1

q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
section() { printf '\n== %s\n' "$*"; }
timed() {
    echo "timing: $WARMUP warm-up and $RUNS timed runs of each command..."
    "${PIN[@]}" hyperfine -N --ignore-failure --output=null --style basic --warmup "$WARMUP" --runs "$RUNS" "$@" \
        > /dev/null 2> >(grep -v -e 'Ignoring non-zero exit code' -e '^ *$' >&2)
}

PAIR=$OUT/pair-$FILES
WORK=$OUT/apply-work
echo "twinfold-cli: $CLI ($(git -C "$TOP" rev-parse --short HEAD 2>/dev/null || echo 'no git'))"
echo "machine: $(nproc) CPUs${CPUS:+ (measuring on $CPUS)}, file system $(df --output=fstype "$OUT" | tail -1) under $OUT"
section "tree pair: $FILES files per side, about $SIZE bytes each, depth $DEPTH, fan-out $FANOUT"
python3 "$HERE/treepair.py" generate --reuse --seed "$SEED" --files "$FILES" --size "$SIZE" --depth "$DEPTH" \
    --fanout "$FANOUT" "$PAIR"
find "$PAIR/src" "$PAIR/dst" -type f -print0 | xargs -0 -r -n 2000 -P "$(nproc)" cat >/dev/null

# A fresh copy of the destination in WORK, times and all, put back by hyperfine before every
# run; every command updates it from the pair's own source, which it only reads.
FRESH="$(q "$HERE/apply-fresh-copy.sh") $(q "$PAIR") $(q "$WORK")"
S=$(q "$PAIR/src") D=$(q "$PAIR/dst") WS=$S WD=$(q "$WORK/dst")
ACTIONS=copy-src-missing,copy-src-newer

section "one-way update on a fresh copy of the pair"
timed --export-json "$OUT/times-apply.json" --prepare "$FRESH" \
    -n apply "$(q "$CLI") apply --action $ACTIONS $WS $WD" \
    -n apply-by-date "$(q "$CLI") apply --by-date --action $ACTIONS $WS $WD" \
    -n rsync "rsync -rt --delete $(q "$PAIR/src/") $(q "$WORK/dst/")" \
    -n rsync-fsync "rsync -rt --delete --fsync $(q "$PAIR/src/") $(q "$WORK/dst/")"

# The update leaves nothing missing or newer on the source.
bash "$HERE/apply-fresh-copy.sh" "$PAIR" "$WORK"
"$CLI" apply --action "$ACTIONS" "$PAIR/src" "$WORK/dst" >/dev/null 2>"$OUT/apply-totals.txt" || {
    echo "twinfold-cli apply failed:" >&2
    cat "$OUT/apply-totals.txt" >&2
    OK=0
}
"$CLI" compare "$PAIR/src" "$WORK/dst" >/dev/null 2>"$OUT/apply-after.txt" || true
if ! grep -qx $'srcMiss\t0' "$OUT/apply-after.txt" || ! grep -qx $'srcNewer\t0' "$OUT/apply-after.txt"; then
    echo "after the update the source still has missing or newer files:" >&2
    cat "$OUT/apply-after.txt" >&2
    OK=0
fi
sed 's/^/  /' "$OUT/apply-totals.txt"
rm -rf "$WORK"

section "dry run against compare, on the pair itself"
timed --export-json "$OUT/times-dry-run.json" \
    -n dry-run "$(q "$CLI") apply --dry-run --action $ACTIONS $S $D" \
    -n compare "$(q "$CLI") compare $S $D" \
    -n dry-run-by-date "$(q "$CLI") apply --dry-run --by-date --action $ACTIONS $S $D" \
    -n compare-by-date "$(q "$CLI") compare --by-date $S $D"

section "results (medians of $RUNS runs)"
python3 "$HERE/report.py" apply "$OUT/times-apply.json" "$OUT/times-dry-run.json"

if [ "$OK" = 1 ]; then
    section "the update did what it should"
else
    section "THE UPDATE DID NOT DO WHAT IT SHOULD (see above)"
    exit 1
fi
