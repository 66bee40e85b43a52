#!/usr/bin/env bash
# The main window's figures: a scan from the window against twinfold-cli on a generated tree
# pair, the longest event-loop stall while a scan lists a million files, and the result
# lists' memory, sorting and lookups. Usage and settings: bench/app/README.md.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/common.sh
source "$HERE/../../scripts/common.sh"
cmake --build "$BUILD" --target bench-window >&2

FILES=${BENCH_FILES:-100000}
SIZE=${BENCH_SIZE:-300}
DEPTH=${BENCH_DEPTH:-3}
FANOUT=${BENCH_FANOUT:-14}
SEED=${BENCH_SEED:-1}
MILLION=${BENCH_WINDOW_FILES:-1000000}
OUT=${BENCH_OUT:-$HERE/../out}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

# The same pair as bench/compare.sh makes with the same settings, so the two share it.
PAIR=$OUT/pair-$FILES
python3 "$HERE/../treepair.py" generate --reuse --seed "$SEED" --files "$FILES" --size "$SIZE" \
    --depth "$DEPTH" --fanout "$FANOUT" "$PAIR"
find "$PAIR/src" "$PAIR/dst" -type f -print0 | xargs -0 -r -n 2000 -P "$(nproc)" cat >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
echo "machine: $(nproc) CPUs, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 2^20}' /proc/meminfo)"
QT_QPA_PLATFORM=offscreen "$BUILD/bench/app/bench-window" --pair "$PAIR" --cli "$BUILD/cli/twinfold-cli" \
    --million "$OUT/window-$MILLION" --files "$MILLION" --work "$WORK"
