#!/usr/bin/env bash
# Measures twinfold-cli compare beside rsync, diff, find and cmp on generated tree pairs, in one
# run on a warm cache, and prints the times and ratios. Usage and settings: bench/README.md.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: bench/compare.sh [--memory] [--cold]

Builds, then on generated tree pairs (kept in bench/out/ and reused) measures the median wall
time of twinfold-cli compare --by-date and by content, rsync -rn --delete -i, diff -rq and find,
the content test on two identical large files against cmp, and with --memory the peak memory
of twinfold-cli on a large pair. With --cold, the walk by date, rsync and find are timed once
more with the page cache dropped before each run (root only; skipped otherwise). Sizes come
from environment variables:

  BENCH_FILES=100000       files per side of the timed pair
  BENCH_SIZE=300           mean file size in bytes (K, M, G allowed)
  BENCH_DEPTH=3            folder levels below each root
  BENCH_FANOUT=14          subfolders of each folder (3 and 14: 2,955 folders per side)
  BENCH_SEED=1             seed of the generator
  BENCH_RUNS=5             timed runs per command (the median is reported)
  BENCH_WARMUP=1           untimed runs per command before those
  BENCH_BIG_SIZE=2G        size of each of the two large files; 0 leaves that part out
  BENCH_MEMORY_FILES=1000000  files per side of the --memory pair
  BENCH_OUT=bench/out      where the pairs and results are kept
  BENCH_CPUS=              run the measured commands on the first N CPUs only (default: all)

Exit status: 0 when every run gave the counts the generator intended, 1 otherwise.
EOF
}

MEMORY=0
COLD=0
for arg in "$@"; do
    case $arg in
        --memory) MEMORY=1 ;;
        --cold) COLD=1 ;;
        -h | --help) usage; exit 0 ;;
        *) echo "compare.sh: unknown argument '$arg'" >&2; usage >&2; exit 2 ;;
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
BIG_SIZE=${BENCH_BIG_SIZE:-2G}
MEMORY_FILES=${BENCH_MEMORY_FILES:-1000000}
OUT=${BENCH_OUT:-$HERE/out}
CPUS=${BENCH_CPUS:-}
PIN=()
if [ -n "$CPUS" ]; then
    if ! [[ $CPUS =~ ^[0-9]+$ ]] || [ "$CPUS" -lt 1 ] || [ "$CPUS" -gt "$(nproc)" ]; then
        echo "compare.sh: BENCH_CPUS must be a number from 1 to $(nproc), not '$CPUS'" >&2
        exit 2
    fi
    PIN=(taskset -c "0-$((CPUS - 1))")
fi
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
TREEPAIR=("python3" "$HERE/treepair.py")
COUNTS_OK=1

# q WORD: WORD quoted for hyperfine's command splitting (the rules of a POSIX shell).
q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

section() { printf '\n== %s\n' "$*"; }

# timed ARGS...: hyperfine with the settings of every measurement here; the tools' standard
# output goes to /dev/null, the exit status 1 of a comparison that finds differences is fine.
timed() {
    echo "timing: $WARMUP warm-up and $RUNS timed runs of each command..."
    "${PIN[@]}" hyperfine -N --ignore-failure --output=null --style basic --warmup "$WARMUP" --runs "$RUNS" "$@" \
        > /dev/null 2> >(grep -v -e 'Ignoring non-zero exit code' -e '^ *$' >&2)
}

# generate DIR ARGS...: writes the pair in DIR unless it holds one of the same parameters.
# Returns 3 when the file system has no room for it.
generate() {
    local dir=$1
    shift
    "${TREEPAIR[@]}" generate --reuse --seed "$SEED" "$@" "$dir"
}

# check_counts DIR LABEL ARGS...: runs twinfold-cli compare ARGS on the pair in DIR, optionally
# under a prefix command in PREFIX (an array), and compares its counts with the intended ones.
check_counts() {
    local dir=$1 label=$2 rc=0
    shift 2
    local counts="$OUT/counts-${dir##*/}-${label// /-}.txt"
    "${PIN[@]}" "${PREFIX[@]}" "$CLI" compare "$@" "$dir/src" "$dir/dst" >/dev/null 2>"$counts" || rc=$?
    if [ "$rc" -gt 1 ]; then
        echo "twinfold-cli failed (exit $rc):" >&2
        cat "$counts" >&2
        COUNTS_OK=0
        return 0
    fi
    "${TREEPAIR[@]}" check --label "$label" "$dir" "$counts" || COUNTS_OK=0
}

# warm DIR...: reads every file once so that the page cache holds the trees.
warm() {
    find "$@" -type f -print0 | xargs -0 -r -n 2000 -P "$(nproc)" cat >/dev/null
}

echo "twinfold-cli: $CLI ($(git -C "$TOP" rev-parse --short HEAD 2>/dev/null || echo 'no git'))"
echo "machine: $(nproc) CPUs${CPUS:+ (measuring on $CPUS)}, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 2^20}' /proc/meminfo)," \
    "file system $(df --output=fstype "$OUT" | tail -1) under $OUT"

# --- Tree pair: walk and comparison against rsync, diff and find -----------------------------
PAIR=$OUT/pair-$FILES
section "tree pair: $FILES files per side, about $SIZE bytes each, depth $DEPTH, fan-out $FANOUT"
generate "$PAIR" --files "$FILES" --size "$SIZE" --depth "$DEPTH" --fanout "$FANOUT"
warm "$PAIR/src" "$PAIR/dst"
PREFIX=()
check_counts "$PAIR" "by date" --by-date
check_counts "$PAIR" "by content"

S=$(q "$PAIR/src") D=$(q "$PAIR/dst")
timed --export-json "$OUT/times-trees.json" \
    -n by-date "$(q "$CLI") compare --by-date $S $D" \
    -n by-content "$(q "$CLI") compare $S $D" \
    -n rsync "rsync -rn --delete -i $(q "$PAIR/src/") $(q "$PAIR/dst/")" \
    -n diff "diff -rq $S $D" \
    -n find "find $S $D -printf '%s %T@\n'"
section "tree pair results (medians of $RUNS runs)"
python3 "$HERE/report.py" trees "$OUT/times-trees.json"

# --- The same walks from a cold disk: the page cache dropped before each run ------------------
if [ "$COLD" = 1 ]; then
    section "tree pair from a cold disk (the page cache dropped before each run)"
    if [ "$(id -u)" != 0 ] || ! [ -w /proc/sys/vm/drop_caches ]; then
        echo "cold runs skipped: dropping the page cache needs root (/proc/sys/vm/drop_caches)"
    else
        WARMUP=0 timed --export-json "$OUT/times-cold.json" \
            --prepare "sh -c 'sync; echo 3 > /proc/sys/vm/drop_caches'" \
            -n by-date "$(q "$CLI") compare --by-date $S $D" \
            -n rsync "rsync -rn --delete -i $(q "$PAIR/src/") $(q "$PAIR/dst/")" \
            -n find "find $S $D -printf '%s %T@\n'"
        section "cold tree pair results (medians of $RUNS runs)"
        python3 "$HERE/report.py" cold "$OUT/times-cold.json"
        warm "$PAIR/src" "$PAIR/dst"
    fi
fi

# --- Two large identical files: content test against cmp ------------------------------------
if [ "$BIG_SIZE" != 0 ]; then
    BIG=$OUT/big-$BIG_SIZE
    section "two identical files of $BIG_SIZE each, in the page cache"
    generate "$BIG" --files 1 --size "$BIG_SIZE" --size-spread 0 --depth 0 \
        --missing 0 --newer 0 --conflict 0
    A=$(find "$BIG/src" -type f) B=$(find "$BIG/dst" -type f)
    BYTES=$(stat -c %s "$A")
    need_kib=$((2 * BYTES / 1024))
    avail_kib=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
    if [ "$avail_kib" -lt "$need_kib" ]; then
        echo "warning: only $((avail_kib / 1024)) MiB of memory available for $((need_kib / 1024)) MiB" \
            "of files; the page cache cannot hold both, so this measures the disk"
    fi
    cat "$A" "$B" >/dev/null
    check_counts "$BIG" "by content"
    timed --export-json "$OUT/times-big.json" \
        -n by-content "$(q "$CLI") compare $(q "$BIG/src") $(q "$BIG/dst")" \
        -n cmp "cmp $(q "$A") $(q "$B")"
    section "large files results (medians of $RUNS runs)"
    python3 "$HERE/report.py" big "$OUT/times-big.json" "$BYTES"
fi

# --- Peak memory on a large pair -----------------------------------------------------------
if [ "$MEMORY" = 1 ]; then
    MPAIR=$OUT/pair-$MEMORY_FILES
    section "peak memory: $MEMORY_FILES files per side"
    df -h --output=avail,iavail "$OUT" | sed 's/^/  /'
    rc=0
    generate "$MPAIR" --files "$MEMORY_FILES" --size "$SIZE" --depth "$DEPTH" --fanout "$FANOUT" || rc=$?
    if [ "$rc" = 3 ]; then
        echo "peak memory left out: not enough room for the pair (see above)"
    elif [ "$rc" != 0 ]; then
        exit "$rc"
    else
        warm "$MPAIR/src" "$MPAIR/dst"
        for mode in "by date" "by content"; do
            args=()
            [ "$mode" = "by date" ] && args=(--by-date)
            report=$OUT/rss-${mode// /-}.txt
            PREFIX=(/usr/bin/time -v -o "$report")
            check_counts "$MPAIR" "$mode" "${args[@]}"
            awk -F': ' -v mode="$mode" '
                /Maximum resident set size/ { rss = $2 }
                /Elapsed \(wall clock\)/ { wall = $2 }
                END { printf "  %-11s peak RSS %.1f MiB (target <= 30 MiB: %s), wall %s\n",
                      mode, rss / 1024, rss <= 30 * 1024 ? "met" : "NOT met", wall }' "$report"
        done
        PREFIX=()
    fi
fi

if [ "$COUNTS_OK" = 1 ]; then
    section "all counts as the generator intended"
else
    section "SOME COUNTS DIFFER from what the generator intended (see above)"
    exit 1
fi
