#!/usr/bin/env bash
# apply-fresh-copy.sh PAIR WORK: makes WORK/dst the same as PAIR/dst again, times kept to the
# nanosecond, for a timed run of bench/apply.sh to update from PAIR/src (which the updates only
# read). The first time a copy; later only what the last update changed is put back.
set -euo pipefail
if [ -d "$2/dst" ]; then
    rsync -a --delete "$1/dst/" "$2/dst/"
else
    mkdir -p "$2"
    cp -a "$1/dst" "$2/"
fi
