#!/usr/bin/env bash
# Measures twinfold-cli on a tree reached over SSH beside rsync over the same SSH, in one run,
# against a test sshd on this machine: the compare by date through the agent and over SFTP, the
# same compare with a round-trip delay added between two network namespaces, and a copy of large
# files to the remote side. Usage and settings: bench/README.md.
set -euo pipefail

usage() {
    cat <<'EOF_USAGE'
Usage: bench/remote.sh

Starts a test SSH server on 127.0.0.1 (tests/remote/test-sshd.sh, its own keys, in
bench/out/remote-sshd) and measures, on the tree pair of bench/compare.sh with its destination
reached over SSH (twinfold-test:DST), the median wall time of
  twinfold-cli compare --by-date SRC twinfold-test:DST   through the agent (--remote-cli, the
                                                         built twinfold-cli) and over SFTP
  twinfold-cli compare --by-date SRC DST                 both trees local
  rsync -rn --delete -e ssh SRC/ twinfold-test:DST/  and  rsync -rn -e ssh SRC/ twinfold-test:DST/
then the agent's compare with a round-trip delay added (root only: two network namespaces joined
by vde_switch and wirefilter, the delay shown by ping), and the copy of files of 1 MiB to an
empty folder on the remote side:
  twinfold-cli apply --action copy-src-missing SRC twinfold-test:TARGET
  rsync -a -e ssh SRC/ twinfold-test:TARGET/   (and with --fsync, the durable peer)
Settings as bench/compare.sh (BENCH_FILES, BENCH_SIZE, BENCH_DEPTH, BENCH_FANOUT, BENCH_SEED,
BENCH_RUNS, BENCH_WARMUP, BENCH_OUT, BENCH_CPUS), and
  BENCH_DELAY_MS=50        round-trip delay added between the namespaces; 0 leaves that part out
  BENCH_COPY_FILES=1000    files copied to the remote side; 0 leaves that part out
  BENCH_COPY_SIZE=1M       size of each of them
  BENCH_COPY_RUNS=3        timed runs of each copy (after one untimed run)
  BENCH_BEFORE_CLI=PATH    the twinfold-cli of another build (say, from before a change): its
                           agent is timed beside as agent-before, with this build's client, and
                           its walk alone beside this build's

Exit status: 0 when every run gave the counts the generator intended and every command ran, 1
otherwise; a command that fails is shown with its message and left out of the timing.
EOF_USAGE
}

for arg in "$@"; do
    case $arg in
        -h | --help) usage; exit 0 ;;
        *) echo "remote.sh: unknown argument '$arg'" >&2; usage >&2; exit 2 ;;
    esac
done

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/common.sh
source "$HERE/../scripts/common.sh"
install_missing_packages "$HERE/packages.txt" "$HERE/remote-packages.txt"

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
DELAY_MS=${BENCH_DELAY_MS:-50}
COPY_FILES=${BENCH_COPY_FILES:-1000}
COPY_SIZE=${BENCH_COPY_SIZE:-1M}
COPY_RUNS=${BENCH_COPY_RUNS:-3}
BEFORE_CLI=${BENCH_BEFORE_CLI:-}
if [ -n "$BEFORE_CLI" ] && ! [ -x "$BEFORE_CLI" ]; then
    echo "remote.sh: BENCH_BEFORE_CLI names no program: '$BEFORE_CLI'" >&2
    exit 2
fi
if ! [[ $DELAY_MS =~ ^[0-9]+$ ]] || [ $((DELAY_MS % 2)) != 0 ]; then
    echo "remote.sh: BENCH_DELAY_MS must be an even number of milliseconds (half each way), not '$DELAY_MS'" >&2
    exit 2
fi
PIN=()
if [ -n "$CPUS" ]; then
    if ! [[ $CPUS =~ ^[0-9]+$ ]] || [ "$CPUS" -lt 1 ] || [ "$CPUS" -gt "$(nproc)" ]; then
        echo "remote.sh: BENCH_CPUS must be a number from 1 to $(nproc), not '$CPUS'" >&2
        exit 2
    fi
    PIN=(taskset -c "0-$((CPUS - 1))")
fi
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
TREEPAIR=("python3" "$HERE/treepair.py")
REPORT=("python3" "$HERE/remote_report.py")
COUNTS_OK=1
HOST=twinfold-test
# The remote program that is not there: the opener then takes SFTP.
NO_AGENT=$OUT/remote-no-agent/twinfold-cli

q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
# qs WORD...: the words quoted and joined by spaces.
qs() {
    local out="" w
    for w in "$@"; do out+=" $(q "$w")"; done
    printf '%s' "${out# }"
}
section() { printf '\n== %s\n' "$*"; }

# timed ARGS...: hyperfine with the settings of every measurement here, optionally in the
# network namespace of IN_NS (a prefix command, an array).
IN_NS=()
timed() {
    echo "timing: $WARMUP warm-up and $RUNS timed runs of each command..."
    "${PIN[@]}" "${IN_NS[@]}" hyperfine -N --ignore-failure --output=null --style basic --warmup "$WARMUP" --runs "$RUNS" "$@" \
        > /dev/null 2> >(grep -v -e 'Ignoring non-zero exit code' -e '^ *$' >&2)
}

# check_counts MANIFEST_DIR LABEL ARGS...: runs twinfold-cli compare ARGS (options, then the two
# roots) in IN_NS and compares its counts with the ones the pair in MANIFEST_DIR intended.
# Returns 1 when twinfold-cli failed (its message is shown; the run fails), 0 otherwise.
check_counts() {
    local dir=$1 label=$2 rc=0
    shift 2
    local counts="$OUT/counts-remote-${dir##*/}-${label// /-}.txt"
    "${IN_NS[@]}" "$CLI" compare "$@" >/dev/null 2>"$counts" || rc=$?
    if [ "$rc" -gt 1 ]; then
        echo "  $label: twinfold-cli failed (exit $rc):"
        sed 's/^/    /' "$counts"
        COUNTS_OK=0
        return 1
    fi
    "${TREEPAIR[@]}" check --label "$label" "$dir" "$counts" || COUNTS_OK=0
}

# add_peer NAME ARGV...: runs ARGV once in IN_NS and, when it succeeds, adds it to COMMANDS as NAME
# (hyperfine ignores failures, so a peer that cannot connect would be timed failing).
add_peer() {
    local name=$1 rc=0 log=$OUT/remote-peer.txt
    shift
    "${IN_NS[@]}" "$@" >/dev/null 2>"$log" || rc=$?
    if [ "$rc" != 0 ]; then
        echo "  $name failed (exit $rc), left out:"
        sed 's/^/    /' "$log"
        COUNTS_OK=0
        return 0
    fi
    COMMANDS+=(-n "$name" "$(qs "$@")")
}

warm() {
    find "$@" -type f -print0 | xargs -0 -r -n 2000 -P "$(nproc)" cat >/dev/null
}

# --- Clean-up of everything this run starts: the servers, the namespaces and their switches ---
SSHD_DIR=$OUT/remote-sshd
NS_DIR=""
NS_C="" NS_S=""
stop_pidfile() {
    if [ -s "$1" ]; then
        kill "$(cat "$1")" 2>/dev/null || true
        rm -f "$1"
    fi
}
teardown_delay() {
    [ -n "$NS_DIR" ] || return 0
    stop_pidfile "$NS_DIR/sshd.pid"
    stop_pidfile "$NS_DIR/wirefilter.pid"
    stop_pidfile "$NS_DIR/switch-c.pid"
    stop_pidfile "$NS_DIR/switch-s.pid"
    [ -z "$NS_C" ] || ip netns delete "$NS_C" 2>/dev/null || true
    [ -z "$NS_S" ] || ip netns delete "$NS_S" 2>/dev/null || true
    rm -rf "$NS_DIR"
    NS_DIR="" NS_C="" NS_S=""
}
# As root, the remote side logs in as a user made for this run (see below), removed at the end.
LOGIN_USER="" LOGIN_BASE=""
remove_login_user() {
    [ -z "$LOGIN_USER" ] || userdel -f "$LOGIN_USER" 2>/dev/null || true
    [ -z "$LOGIN_BASE" ] || rm -rf "$LOGIN_BASE"
    LOGIN_USER="" LOGIN_BASE=""
}
cleanup() {
    teardown_delay
    sh "$TOP/tests/remote/test-sshd.sh" stop "$SSHD_DIR" || true
    remove_login_user
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "twinfold-cli: $CLI ($(git -C "$TOP" rev-parse --short HEAD 2>/dev/null || echo 'no git'))"
echo "machine: $(nproc) CPUs${CPUS:+ (measuring on $CPUS)}, file system $(df --output=fstype "$OUT" | tail -1) under $OUT"
echo "ssh: $(ssh -V 2>&1), rsync: $(rsync --version | head -1)"

# Root's own login reads the start-up files of root's shell for every command sshd starts, which
# no user's server pays. As root, the remote side is therefore a user made for this run: a plain
# shell (/bin/sh), an empty home of its own, and a copy of the remote side's trees that it owns
# (all in LOGIN_BASE); otherwise the user running this logs in and reaches the trees in place.
if [ "$(id -u)" = 0 ] && command -v useradd >/dev/null && command -v userdel >/dev/null; then
    LOGIN_BASE=$(mktemp -d /tmp/twinfold-bench-login.XXXXXX)
    chmod 755 "$LOGIN_BASE"
    mkdir "$LOGIN_BASE/home"
    # '*' as the password: no password logs in, yet the account is not locked for keys.
    if useradd -M -U -d "$LOGIN_BASE/home" -s /bin/sh -p '*' "twinfold-bench-$$"; then
        LOGIN_USER=twinfold-bench-$$
        chown "$LOGIN_USER:" "$LOGIN_BASE" "$LOGIN_BASE/home"
        echo "remote side: logs in as $LOGIN_USER, a user made for this run (shell /bin/sh, empty home $LOGIN_BASE/home), owning a copy of the remote trees"
    else
        echo "remote side: the user for this run could not be made; logs in as $(id -un)"
        rm -rf "$LOGIN_BASE"
        LOGIN_BASE=""
    fi
else
    echo "remote side: logs in as $(id -un) (shell $(getent passwd "$(id -un)" | cut -d: -f7)), the trees in place"
fi
# remote_copy FOLDER COPY: COPY becomes FOLDER as the remote side reaches it: a copy owned by
# the login user (times to the nanosecond kept), or FOLDER itself.
remote_copy() {
    if [ -n "$LOGIN_USER" ]; then
        rm -rf "$LOGIN_BASE/$2"
        cp -a "$1" "$LOGIN_BASE/$2"
        chown -R "$LOGIN_USER:" "$LOGIN_BASE/$2"
        printf '%s' "$LOGIN_BASE/$2"
    else
        printf '%s' "$1"
    fi
}

rc=0
PORT=$(TWINFOLD_TEST_SSH_USER=$LOGIN_USER sh "$TOP/tests/remote/test-sshd.sh" start "$SSHD_DIR") || rc=$?
if [ "$rc" != 0 ]; then
    echo "remote.sh: the test SSH server does not start here (exit $rc); nothing to measure" >&2
    exit 1
fi
SSH_CONFIG=$SSHD_DIR/ssh_config
SSH_CMD="ssh -F $(q "$SSH_CONFIG")"
echo "test sshd: 127.0.0.1 port $PORT; ssh command: $SSH_CMD"

# The options of every remote compare and apply: the SSH command, and the agent or none.
AGENT_ARGS=(--ssh-command "$SSH_CMD" --remote-cli "$CLI")
SFTP_ARGS=(--ssh-command "$SSH_CMD" --remote-cli "$NO_AGENT")
AGENT_OPTS=$(qs "${AGENT_ARGS[@]}") SFTP_OPTS=$(qs "${SFTP_ARGS[@]}")

# agent_used ARGS...: whether the compare of ARGS starts the agent (through a program that
# leaves a mark and then is the agent); it fails with a message when the compare failed.
agent_used() {
    local wrapper=$OUT/remote-agent-marked mark=${LOGIN_BASE:-$OUT}/remote-agent-mark
    printf '#!/bin/sh\n: > %s\nexec %s "$@"\n' "$(q "$mark")" "$(q "$CLI")" > "$wrapper"
    chmod +x "$wrapper"
    rm -f "$mark"
    local rc=0
    "${IN_NS[@]}" "$CLI" compare --ssh-command "$SSH_CMD" --remote-cli "$wrapper" "$@" >/dev/null 2>&1 || rc=$?
    [ "$rc" -le 1 ] && [ -e "$mark" ]
}

# --- The tree pair, its destination reached over SSH -----------------------------------------
PAIR=$OUT/pair-$FILES
section "tree pair: $FILES files per side, about $SIZE bytes each, depth $DEPTH, fan-out $FANOUT; destination over SSH"
"${TREEPAIR[@]}" generate --reuse --seed "$SEED" --files "$FILES" --size "$SIZE" --depth "$DEPTH" \
    --fanout "$FANOUT" "$PAIR"
REMOTE_DST=$(remote_copy "$PAIR/dst" dst)
[ "$REMOTE_DST" = "$PAIR/dst" ] || echo "remote side's destination: $REMOTE_DST (a copy of $PAIR/dst)"
warm "$PAIR/src" "$PAIR/dst" "$REMOTE_DST"
S=$(q "$PAIR/src") D=$(q "$PAIR/dst") RD=$(q "$HOST:$REMOTE_DST")

COMMANDS=(-n local "$(q "$CLI") compare --by-date $S $D")
check_counts "$PAIR" "local by date" --by-date "$PAIR/src" "$PAIR/dst" || COUNTS_OK=0
if check_counts "$PAIR" "agent by date" --by-date "${AGENT_ARGS[@]}" "$PAIR/src" "$HOST:$REMOTE_DST"; then
    agent_used --by-date "$PAIR/src" "$HOST:$REMOTE_DST" || echo "  warning: the compare did not start the agent"
    COMMANDS+=(-n agent "$(q "$CLI") compare --by-date $AGENT_OPTS $S $RD")
else
    echo "  the agent's compare is left out"
fi
if [ -n "$BEFORE_CLI" ]; then
    BEFORE_ARGS=(--ssh-command "$SSH_CMD" --remote-cli "$BEFORE_CLI")
    if check_counts "$PAIR" "agent before by date" --by-date "${BEFORE_ARGS[@]}" "$PAIR/src" "$HOST:$REMOTE_DST"; then
        COMMANDS+=(-n agent-before "$(q "$CLI") compare --by-date $(qs "${BEFORE_ARGS[@]}") $S $RD")
    else
        echo "  the compare through the agent of $BEFORE_CLI is left out"
    fi
fi
if check_counts "$PAIR" "sftp by date" --by-date "${SFTP_ARGS[@]}" "$PAIR/src" "$HOST:$REMOTE_DST"; then
    COMMANDS+=(-n sftp "$(q "$CLI") compare --by-date $SFTP_OPTS $S $RD")
else
    echo "  the compare over SFTP is left out"
fi
add_peer rsync-delete rsync -rn --delete -e "$SSH_CMD" "$PAIR/src/" "$HOST:$REMOTE_DST/"
add_peer rsync rsync -rn -e "$SSH_CMD" "$PAIR/src/" "$HOST:$REMOTE_DST/"
# What every command over SSH pays first: the SSH client's login and a remote command.
add_peer ssh-login ssh -F "$SSH_CONFIG" "$HOST" true
timed --export-json "$OUT/times-remote-walk.json" "${COMMANDS[@]}"
section "compare over SSH on 127.0.0.1 (medians of $RUNS runs)"
"${REPORT[@]}" walk "$OUT/times-remote-walk.json"
# The agent's walk alone, on this machine without a login: what the compare waits for beyond it.
section "the agent's walk alone (twinfold-cli serve --stdio, one walk request; $RUNS runs)"
for walker in "$CLI" ${BEFORE_CLI:+"$BEFORE_CLI"}; do
    printf '  %s: ' "$walker"
    python3 "$HERE/agent_walk.py" --runs "$RUNS" "$walker" "$REMOTE_DST" || COUNTS_OK=0
done

# --- The same with a round-trip delay between two network namespaces --------------------------
# setup_delay: namespaces NS_C (the client) and NS_S (a second sshd of the same keys on its tap
# device), each with a vde_switch on a tap device, the switches joined by a wirefilter that holds
# every frame DELAY_MS/2 in each direction. Writes the client's ssh_config to NS_DIR/ssh_config.
setup_delay() {
    NS_DIR=$(mktemp -d /tmp/twinfold-bench-ns.XXXXXX) || return 1
    NS_C=twinfold-bench-c-$$ NS_S=twinfold-bench-s-$$
    local c_ip=10.231.77.1 s_ip=10.231.77.2 port=2222
    ip netns add "$NS_C" && ip netns add "$NS_S" || return 1
    ip -n "$NS_C" link set lo up && ip -n "$NS_S" link set lo up || return 1
    ip netns exec "$NS_C" vde_switch -t tfb0 -s "$NS_DIR/c.ctl" -d -p "$NS_DIR/switch-c.pid" || return 1
    ip netns exec "$NS_S" vde_switch -t tfb0 -s "$NS_DIR/s.ctl" -d -p "$NS_DIR/switch-s.pid" || return 1
    for _ in $(seq 50); do
        ip -n "$NS_C" link show tfb0 >/dev/null 2>&1 && ip -n "$NS_S" link show tfb0 >/dev/null 2>&1 && break
        sleep 0.1
    done
    ip -n "$NS_C" addr add "$c_ip/24" dev tfb0 && ip -n "$NS_C" link set tfb0 up || return 1
    ip -n "$NS_S" addr add "$s_ip/24" dev tfb0 && ip -n "$NS_S" link set tfb0 up || return 1
    wirefilter -v "$NS_DIR/c.ctl:$NS_DIR/s.ctl" -d "$((DELAY_MS / 2))" --daemon --pidfile "$NS_DIR/wirefilter.pid" \
        </dev/null >/dev/null || return 1
    sed -e "s/^Port .*/Port $port/" -e "s/^ListenAddress .*/ListenAddress $s_ip/" \
        -e "s|^PidFile .*|PidFile $NS_DIR/sshd.pid|" "$SSHD_DIR/sshd_config" > "$NS_DIR/sshd_config"
    ip netns exec "$NS_S" /usr/sbin/sshd -f "$NS_DIR/sshd_config" -E "$NS_DIR/sshd.log" || return 1
    for _ in $(seq 100); do [ -s "$NS_DIR/sshd.pid" ] && break; sleep 0.05; done
    echo "[$s_ip]:$port $(cut -d' ' -f1,2 "$SSHD_DIR/host_key.pub")" > "$NS_DIR/known_hosts"
    sed -e "s/^\( *\)HostName .*/\1HostName $s_ip/" -e "s/^\( *\)Port .*/\1Port $port/" \
        -e "s|^\( *\)UserKnownHostsFile .*|\1UserKnownHostsFile $NS_DIR/known_hosts|" \
        "$SSH_CONFIG" > "$NS_DIR/ssh_config"
    # The first frames wait for the neighbours' addresses; the timed runs should not.
    ip netns exec "$NS_C" ping -c 2 -W 2 -q "$s_ip" >/dev/null || return 1
    ip netns exec "$NS_C" ping -c 10 -i 0.2 -q "$s_ip" > "$NS_DIR/ping.txt" || return 1
}

if [ "$DELAY_MS" != 0 ]; then
    section "tree pair over SSH with $DELAY_MS ms of added round-trip delay (two network namespaces)"
    if [ "$(id -u)" != 0 ]; then
        echo "left out: network namespaces and tap devices need root"
    elif ! command -v vde_switch >/dev/null || ! command -v wirefilter >/dev/null || ! [ -c /dev/net/tun ]; then
        echo "left out: needs vde_switch and wirefilter (Debian's vde2) and /dev/net/tun"
    elif ! setup_delay; then
        echo "left out: the namespaces with the delay could not be set up (see above)"
        teardown_delay
    else
        # The ping summary: "rtt min/avg/max/mdev = a/b/c/d ms".
        rtt=$(sed -n 's|^rtt min/avg/max/mdev = \([^ ]*\) ms$|\1|p' "$NS_DIR/ping.txt")
        avg=$(echo "$rtt" | cut -d/ -f2)
        echo "ping between the namespaces, round trip min/avg/max/mdev: $rtt ms"
        if awk -v a="$avg" -v d="$DELAY_MS" 'BEGIN { exit !(a >= d && a <= d * 1.2 + 1) }'; then
            echo "the added delay holds: $avg ms on average for $DELAY_MS ms set"
        else
            echo "warning: the round trip of $avg ms is not the $DELAY_MS ms set"
        fi
        SSH_CMD_D="ssh -F $(q "$NS_DIR/ssh_config")"
        IN_NS=(ip netns exec "$NS_C")
        COMMANDS=()
        if check_counts "$PAIR" "agent by date, delayed" --by-date --ssh-command "$SSH_CMD_D" --remote-cli "$CLI" \
            "$PAIR/src" "$HOST:$REMOTE_DST"; then
            COMMANDS+=(-n agent "$(q "$CLI") compare --by-date $(qs --ssh-command "$SSH_CMD_D" --remote-cli "$CLI") $S $RD")
        else
            echo "  the agent's compare is left out"
        fi
        add_peer ssh-login ssh -F "$NS_DIR/ssh_config" "$HOST" true
        add_peer rsync-delete rsync -rn --delete -e "$SSH_CMD_D" "$PAIR/src/" "$HOST:$REMOTE_DST/"
        timed --export-json "$OUT/times-remote-delay.json" "${COMMANDS[@]}"
        IN_NS=()
        section "compare over SSH with $DELAY_MS ms of round-trip delay (medians of $RUNS runs)"
        "${REPORT[@]}" delay "$OUT/times-remote-delay.json"
        teardown_delay
    fi
fi

# --- Copying files of 1 MiB to an empty folder on the remote side -----------------------------
if [ "$COPY_FILES" != 0 ]; then
    COPY=$OUT/copy-$COPY_FILES-$COPY_SIZE
    TARGET=${LOGIN_BASE:-$OUT}/remote-copy-target
    OWN_TARGET=""
    [ -z "$LOGIN_USER" ] || OWN_TARGET=" && chown $(q "$LOGIN_USER:") $(q "$TARGET")"
    section "copy of $COPY_FILES files of $COPY_SIZE each to an empty folder over SSH on 127.0.0.1"
    # A pair of identical trees: the source is copied, and a copy of it is a pair of duplicates.
    "${TREEPAIR[@]}" generate --reuse --seed "$SEED" --files "$COPY_FILES" --size "$COPY_SIZE" --size-spread 0 \
        --depth 1 --fanout 9 --missing 0 --newer 0 --conflict 0 "$COPY"
    warm "$COPY/src"
    BYTES=$(find "$COPY/src" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
    FRESH="sh -c $(q "rm -rf $(q "$TARGET") && mkdir $(q "$TARGET")$OWN_TARGET")"
    # add_copy NAME ARGV...: one copy by ARGV into an empty TARGET, which must then hold what the
    # source holds, contents and times (all duplicates by content and by date); then ARGV is
    # timed as NAME; one that fails is left out, and the run fails.
    add_copy() {
        local name=$1 rc=0 log=$OUT/remote-copy-$1.txt
        shift
        sh -c "rm -rf $(q "$TARGET") && mkdir $(q "$TARGET")$OWN_TARGET"
        "$@" >/dev/null 2>"$log" || rc=$?
        if [ "$rc" != 0 ]; then
            echo "  $name failed (exit $rc), left out:"
            sed 's/^/    /' "$log"
            COUNTS_OK=0
            return 0
        fi
        check_counts "$COPY" "copy $name, by content" "$COPY/src" "$TARGET" || return 0
        check_counts "$COPY" "copy $name, by date" --by-date "$COPY/src" "$TARGET" || return 0
        COMMANDS+=(-n "$name" "$(qs "$@")")
    }
    COMMANDS=()
    add_copy apply-agent "$CLI" apply --action copy-src-missing "${AGENT_ARGS[@]}" "$COPY/src" "$HOST:$TARGET"
    add_copy apply-sftp "$CLI" apply --action copy-src-missing "${SFTP_ARGS[@]}" "$COPY/src" "$HOST:$TARGET"
    add_copy rsync rsync -a -e "$SSH_CMD" "$COPY/src/" "$HOST:$TARGET/"
    add_copy rsync-fsync rsync -a --fsync -e "$SSH_CMD" "$COPY/src/" "$HOST:$TARGET/"
    RUNS=$COPY_RUNS timed --export-json "$OUT/times-remote-copy.json" --prepare "$FRESH" "${COMMANDS[@]}"
    rm -rf "$TARGET"
    section "copy to the remote side (medians of $COPY_RUNS runs)"
    "${REPORT[@]}" copy "$OUT/times-remote-copy.json" "$BYTES"
fi

if [ "$COUNTS_OK" = 1 ]; then
    section "all counts as the generator intended, every command ran"
else
    section "SOME COUNTS DIFFER from what the generator intended, or a command failed (see above)"
    exit 1
fi
