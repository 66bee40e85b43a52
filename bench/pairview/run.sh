#!/usr/bin/env bash
# The pair view's figures: two text files of 1,000,000 lines (about 55 MB) with 1 % and 30 % of
# the lines changed; the first screen, the whole diff against `git diff --no-index --histogram`
# on the same files in the same run, the peak memory and the slowest paint while scrolling.
# Settings: BENCH_LINES (1000000), BENCH_OUT (bench/out), BUILD (the build folder).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/common.sh
source "$HERE/../../scripts/common.sh"
cmake --build "$BUILD" --target bench-pairview >&2

LINES=${BENCH_LINES:-1000000}
OUT=${BENCH_OUT:-$HERE/../out}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

# The files: lines of about 55 bytes; the right side has a share of them changed, some removed,
# some added, at places picked by a fixed seed.
make_pair() {
    local share=$1 dir=$OUT/pairview-$LINES-$share
    if [[ ! -f $dir/right.txt ]]; then
        mkdir -p "$dir"
        python3 - "$LINES" "$share" "$dir" <<'PY'
import random, sys
lines, share, folder = int(sys.argv[1]), float(sys.argv[2]) / 100, sys.argv[3]
rnd = random.Random(1)
words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron".split()
def line(n):
    return f"{n:07d} " + " ".join(rnd.choice(words) for _ in range(7))[:46].ljust(46) + "\n"
left = [line(n) for n in range(lines)]
right = []
for n, text in enumerate(left):
    if rnd.random() >= share:
        right.append(text)
        continue
    kind = rnd.random()
    if kind < 0.7:
        right.append(text[:20] + "CHANGED" + text[27:])
    elif kind < 0.85:
        continue
    else:
        right.append(text)
        right.append(line(n) )
open(f"{folder}/left.txt", "w").writelines(left)
open(f"{folder}/right.txt", "w").writelines(right)
PY
    fi
    echo "$dir"
}

echo "machine: $(nproc) CPUs, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 2^20}' /proc/meminfo)"
status=0
for share in 1 30; do
    dir=$(make_pair $share)
    cat "$dir/left.txt" "$dir/right.txt" >/dev/null
    target=1.5
    [[ $share == 30 ]] && target=2
    start=$(date +%s.%N)
    /usr/bin/time -o "$OUT/pairview-git-peak" -f %M \
        git diff --no-index --histogram --stat "$dir/left.txt" "$dir/right.txt" >/dev/null || true
    git_seconds=$(echo "$(date +%s.%N) - $start" | bc)
    git_peak=$(tail -1 "$OUT/pairview-git-peak")
    echo "$share % of $LINES lines changed:"
    QT_QPA_PLATFORM=offscreen "$BUILD/bench/pairview/bench-pairview" "$dir/left.txt" "$dir/right.txt" \
        "$git_seconds" "$target" "$git_peak" || status=1
done
exit $status
