#!/usr/bin/env bash
# apply-fresh-copy.sh PAIR WORK: replaces WORK with a copy of PAIR's src and dst, times kept
# to the nanosecond, for a timed run of bench/apply.sh to update.
set -euo pipefail
rm -rf "$2"
mkdir -p "$2"
cp -a "$1/src" "$1/dst" "$2/"
