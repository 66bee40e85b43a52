#!/usr/bin/env bash
# shellcheck disable=SC2317 # the timed functions are called through pair()
# Times the file actions' copy and delete against cp and rm on the same files, in one run:
#   10,000 small files copied to an empty destination   vs  cp -a     (target: at most 1.0x)
#   the same 10,000 files deleted                         vs  rm        (target: at most 1.5x)
#   one 2 GiB file copied                                 vs  cp        (target: at least 80 %)
#   the 10,000 files moved to the trash                   vs  gio trash (target: at most 2x)
# and the same copy, delete and trash through the window's runs over a result list
# (bench_fileactions).
# The trash is a trash of the work folder's file system (XDG_DATA_HOME below the work folder),
# emptied before each round; the trash's part is left out when gio is not installed.
# Our copies are on disk when they are done, those of cp are not: the copies are also timed
# against their durable peers, cp -a then sync and cp then sync, in the same rounds (printed
# beside the targets, which stay measured against cp -a and cp alone).
# Where the floor of a durable copy lies: the same run with binaries from a build that leaves
# every flush of the copy out (configured with -DCMAKE_CXX_FLAGS=-DTWINFOLD_BENCH_NO_FLUSH, for
# the benchmarks only), whose copies are no more on disk than those of cp -a.
# Usage: run.sh BENCH_BINARY WINDOW_BINARY [WORK_FOLDER]   (the work folder needs about 5 GiB free;
# it is created below ${TMPDIR:-/var/tmp} when not given, and everything made in it is removed)
set -euo pipefail

BIN=${1:?usage: run.sh BENCH_BINARY WINDOW_BINARY [WORK_FOLDER]}
BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")
WIN=${2:?usage: run.sh BENCH_BINARY WINDOW_BINARY [WORK_FOLDER]}
WIN=$(cd "$(dirname "$WIN")" && pwd)/$(basename "$WIN")
COUNT=${BENCH_FILES:-10000}
BIG_MIB=${BENCH_BIG_MIB:-2048}
ROUNDS=${BENCH_ROUNDS:-7}

if [ $# -ge 3 ]; then
    mkdir -p "$3"
    WORK=$(mktemp -d "$3/twinfold-bench-XXXXXX")
else
    WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/twinfold-bench-XXXXXX")
fi
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

now() { date +%s%N; }
# Runs a command, syncing first so that earlier write-back does not land in its time; prints
# the elapsed nanoseconds.
timed() {
    sync
    local t0 t1
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    echo $((t1 - t0))
}
# best and median of a list of times: other load on the machine only ever adds time, so the
# best run is the figure that is compared; the median shows how steady the runs were.
best() { printf '%s\n' "$@" | sort -n | head -n 1; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
ms() { awk -v ns="$1" 'BEGIN {printf "%.1f ms", ns / 1e6}'; }
FAILED=0
verdict() { # verdict NAME RATIO OP LIMIT
    if awk -v r="$2" -v l="$4" "BEGIN {exit !(r $3 l)}"; then
        echo "  $1: $2 (target $3 $4) ok"
    else
        echo "  $1: $2 (target $3 $4) MISSED"
        FAILED=1
    fi
}

echo "work folder: $WORK ($(df -PT . | awk 'NR == 2 {print $2}'))"
echo "making $COUNT small files and a $BIG_MIB MiB file..."
mkdir small
"$BIN" make-small small "$COUNT" list.txt
"$BIN" make-big big.bin "$BIG_MIB"

# Each run removes what its last run made just before it starts, so that every run finds the
# same free memory; the two tools take turns at going first.
small_cp() { rm -rf copy-cp && timed cp -a small copy-cp; }
small_ours() { rm -rf copy-ours && timed "$BIN" copy list.txt small copy-ours; }
del_rm() { rm -rf del-rm && cp -a small del-rm && timed sh -c 'cd del-rm && xargs -d "\n" rm -f -- < ../list.txt'; }
del_ours() { rm -rf del-ours && cp -a small del-ours && timed "$BIN" delete list.txt del-ours; }
# The window's runs time themselves (their own start-up and list filling left out).
small_window() { rm -rf copy-win && sync && "$WIN" copy list.txt small copy-win; }
del_window() { rm -rf del-win && cp -a small del-win && sync && "$WIN" delete list.txt del-win other; }
# The trash: one run with one folder cache, the files in list order, as the window's run takes
# them; gio trash is given the same list.
trash_gio() {
    rm -rf trash-gio xdg-gio && cp -a small trash-gio && export XDG_DATA_HOME=$WORK/xdg-gio &&
        timed sh -c 'cd trash-gio && xargs -d "\n" gio trash -- < ../list.txt'
}
trash_ours() {
    rm -rf trash-ours xdg-ours && cp -a small trash-ours && export XDG_DATA_HOME=$WORK/xdg-ours &&
        timed "$BIN" trash list.txt trash-ours
}
trash_window() {
    rm -rf trash-win xdg-win && cp -a small trash-win && export XDG_DATA_HOME=$WORK/xdg-win && sync &&
        "$WIN" trash list.txt trash-win other
}
big_cp() { rm -f big.cp && timed cp big.bin big.cp; }
big_ours() { rm -f big.ours && timed "$BIN" copy-one big.bin big.ours; }
# The durable peers: the copy and then the flush of everything it left in memory.
small_cp_sync() { rm -rf copy-cps && timed sh -c 'cp -a small copy-cps && sync'; }
big_cp_sync() { rm -f big.cps && timed sh -c 'cp big.bin big.cps && sync'; }
# pair A B: the best times of A and of B over the rounds, then their medians.
pair() {
    local ta=() tb=() r
    for r in $(seq "$ROUNDS"); do
        if [ $((r % 2)) -eq 1 ]; then
            ta+=("$($1)")
            tb+=("$($2)")
        else
            tb+=("$($2)")
            ta+=("$($1)")
        fi
    done
    echo "$(best "${ta[@]}") $(best "${tb[@]}") $(median "${ta[@]}") $(median "${tb[@]}")"
}
# trio A B C: the same for three, which take turns at going first.
trio() {
    local ta=() tb=() tc=() r
    for r in $(seq "$ROUNDS"); do
        case $((r % 3)) in
        1) ta+=("$($1)"); tb+=("$($2)"); tc+=("$($3)") ;;
        2) tb+=("$($2)"); tc+=("$($3)"); ta+=("$($1)") ;;
        0) tc+=("$($3)"); ta+=("$($1)"); tb+=("$($2)") ;;
        esac
    done
    echo "$(best "${ta[@]}") $(best "${tb[@]}") $(best "${tc[@]}") $(median "${ta[@]}") $(median "${tb[@]}") $(median "${tc[@]}")"
}

read -r cp_copy our_copy cps_copy cp_copy_m our_copy_m cps_copy_m < <(trio small_cp small_ours small_cp_sync)
diff -r small copy-ours >/dev/null || { echo "copy differs from the source" >&2; exit 1; }
read -r rm_del our_del rm_del_m our_del_m < <(pair del_rm del_ours)
[ -z "$(find del-ours -type f)" ] || { echo "files left after delete" >&2; exit 1; }
read -r cp_copy2 win_copy cps_copy2 cp_copy2_m win_copy_m cps_copy2_m < <(trio small_cp small_window small_cp_sync)
diff -r small copy-win >/dev/null || { echo "window copy differs from the source" >&2; exit 1; }
read -r rm_del2 win_del rm_del2_m win_del_m < <(pair del_rm del_window)
rm -rf copy-win del-win
HAVE_GIO=0
if command -v gio >/dev/null; then
    HAVE_GIO=1
    read -r gio_trash our_trash win_trash gio_trash_m our_trash_m win_trash_m < <(trio trash_gio trash_ours trash_window)
    for run in ours win; do
        [ -z "$(find trash-$run -type f)" ] || { echo "files left after the trash ($run)" >&2; exit 1; }
        [ "$(find xdg-$run/Trash/files -type f | wc -l)" -eq "$COUNT" ] || { echo "files missing in the trash ($run)" >&2; exit 1; }
    done
    rm -rf trash-gio trash-ours trash-win xdg-gio xdg-ours xdg-win
else
    echo "gio is not installed: the trash is not timed"
fi
rm -rf copy-cp copy-cps copy-ours del-rm del-ours
read -r cp_big our_big cps_big cp_big_m our_big_m cps_big_m < <(trio big_cp big_ours big_cp_sync)
rm -f big.cps
cmp -s big.bin big.ours || { echo "large copy differs from the source" >&2; exit 1; }

mibps() { awk -v mib="$BIG_MIB" -v ns="$1" 'BEGIN {printf "%.0f MiB/s", mib / (ns / 1e9)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo
echo "best of $ROUNDS rounds (median in brackets):"
echo "  copy $COUNT small files: ours $(ms "$our_copy") ($(ms "$our_copy_m")), cp -a $(ms "$cp_copy") ($(ms "$cp_copy_m")), cp -a + sync $(ms "$cps_copy") ($(ms "$cps_copy_m"))"
echo "  delete $COUNT files:     ours $(ms "$our_del") ($(ms "$our_del_m")), rm $(ms "$rm_del") ($(ms "$rm_del_m"))"
echo "  copy $BIG_MIB MiB:          ours $(mibps "$our_big") ($(mibps "$our_big_m")), cp $(mibps "$cp_big") ($(mibps "$cp_big_m")), cp + sync $(mibps "$cps_big") ($(mibps "$cps_big_m"))"
echo "  window copy of a list:  ours $(ms "$win_copy") ($(ms "$win_copy_m")), cp -a $(ms "$cp_copy2") ($(ms "$cp_copy2_m")), cp -a + sync $(ms "$cps_copy2") ($(ms "$cps_copy2_m"))"
echo "  window delete of a list: ours $(ms "$win_del") ($(ms "$win_del_m")), rm $(ms "$rm_del2") ($(ms "$rm_del2_m"))"
[ "$HAVE_GIO" -eq 1 ] &&
    echo "  trash $COUNT files:      ours $(ms "$our_trash") ($(ms "$our_trash_m")), window run $(ms "$win_trash") ($(ms "$win_trash_m")), gio trash $(ms "$gio_trash") ($(ms "$gio_trash_m"))"
echo "figures:"
verdict "small copy time, ours / cp -a" "$(ratio "$our_copy" "$cp_copy")" "<=" 1.0
verdict "delete time, ours / rm" "$(ratio "$our_del" "$rm_del")" "<=" 1.5
# The window's copy: at most 1.0x, and 1.2x on two CPUs (run the script under taskset -c 0-1).
verdict "window copy time, ours / cp -a" "$(ratio "$win_copy" "$cp_copy2")" "<=" "$([ "$(nproc)" -le 2 ] && echo 1.2 || echo 1.0)"
verdict "window delete time, ours / rm" "$(ratio "$win_del" "$rm_del2")" "<=" 1.5
verdict "large copy throughput, ours / cp" "$(ratio "$cp_big" "$our_big")" ">=" 0.8
[ "$HAVE_GIO" -eq 1 ] && verdict "trash time, ours / gio trash" "$(ratio "$our_trash" "$gio_trash")" "<=" 2
[ "$HAVE_GIO" -eq 1 ] && verdict "window trash time, ours / gio trash" "$(ratio "$win_trash" "$gio_trash")" "<=" 2
echo "beside the durable peers (no target; best, median in brackets):"
echo "  small copy time, ours / (cp -a + sync): $(ratio "$our_copy" "$cps_copy") ($(ratio "$our_copy_m" "$cps_copy_m"))"
echo "  window copy time, ours / (cp -a + sync): $(ratio "$win_copy" "$cps_copy2") ($(ratio "$win_copy_m" "$cps_copy2_m"))"
echo "  large copy throughput, ours / (cp + sync): $(ratio "$cps_big" "$our_big") ($(ratio "$cps_big_m" "$our_big_m"))"
echo "medians, ours / cp -a: small $(ratio "$our_copy_m" "$cp_copy_m"), window $(ratio "$win_copy_m" "$cp_copy2_m"); throughput ours / cp: $(ratio "$cp_big_m" "$our_big_m")"
exit $FAILED
