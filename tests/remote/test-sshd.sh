#!/bin/sh
# A test SSH server on 127.0.0.1 with its own host key, configuration and authorized key, all in
# one folder; never the system's service.
#   test-sshd.sh start DIR   starts it; prints the port. DIR/ssh_config then names the host
#                            "twinfold-test" with the key, the port and the known host key, so
#                            that `ssh -F DIR/ssh_config twinfold-test` logs in without asking.
#   test-sshd.sh stop DIR    stops it.
# TWINFOLD_TEST_SSH_USER names the user that ssh_config logs in as (the one running this script
# when unset); that user must be able to read DIR/authorized_keys then.
# Exit status 77 when this machine has no SSH server or client to run one.
set -eu
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
sshd=/usr/sbin/sshd

case $cmd in
stop)
    if [ -f "$dir/sshd.pid" ]; then
        kill "$(cat "$dir/sshd.pid")" 2>/dev/null || true
        rm -f "$dir/sshd.pid"
    fi
    exit 0 ;;
start) ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac

if [ ! -x "$sshd" ] || ! command -v ssh >/dev/null || ! command -v ssh-keygen >/dev/null; then
    echo "no SSH server here (Debian's openssh-server)" >&2
    exit 77
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# The server's folder for its unprivileged part; only root can make it, and only root needs it.
if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ]; then mkdir -p /run/sshd && chmod 755 /run/sshd; fi
[ -f "$dir/host_key" ] || ssh-keygen -q -t ed25519 -N '' -C twinfold-test-host -f "$dir/host_key"
[ -f "$dir/user_key" ] || ssh-keygen -q -t ed25519 -N '' -C twinfold-test-user -f "$dir/user_key"
login_user=${TWINFOLD_TEST_SSH_USER:-$(id -un)}
cp "$dir/user_key.pub" "$dir/authorized_keys"
chmod 600 "$dir/authorized_keys" "$dir/host_key" "$dir/user_key"
# The server reads the authorized key as the user logging in: another user must be able to.
[ "$login_user" = "$(id -un)" ] || chmod 644 "$dir/authorized_keys"

tries=0
while :; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    cat > "$dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_key
AuthorizedKeysFile $dir/authorized_keys
PidFile $dir/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
UseDNS no
MaxStartups 64
MaxSessions 64
Subsystem sftp internal-sftp
# The tests' own data folder reaches the other side: what it moves to the trash stays there.
AcceptEnv XDG_DATA_HOME
CONF
    rm -f "$dir/sshd.pid"
    if "$sshd" -f "$dir/sshd_config" -E "$dir/sshd.log"; then
        # The server forks into the background once it listens; wait for its pid file.
        n=0
        while [ ! -s "$dir/sshd.pid" ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n + 1)); done
        [ -s "$dir/sshd.pid" ] && break
    fi
    tries=$((tries + 1))
    if [ $tries -ge 5 ]; then
        echo "the test SSH server does not start:" >&2
        tail -5 "$dir/sshd.log" >&2 || true
        exit 1
    fi
done

echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_key.pub")" > "$dir/known_hosts"
cat > "$dir/ssh_config" <<CONF
Host twinfold-test
    HostName 127.0.0.1
    Port $port
    User $login_user
    IdentityFile $dir/user_key
    IdentitiesOnly yes
    UserKnownHostsFile $dir/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
    LogLevel ERROR
    SendEnv XDG_DATA_HOME
CONF
echo "$port"
