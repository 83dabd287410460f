#!/usr/bin/env bash
# Runs bench/data_channel_bench beside its baselines: the TLS baseline program (built here from the shared
# bench folder) and scp to a private sshd on 127.0.0.1 (openssh-server is installed when missing). Runs in
# a private network namespace of its own when it can, so the sshd is reachable from nowhere else.
#
#   bench/data_channel_bench.sh [WORK_DIR] [extra data_channel_bench options...]
#
# Environment: HV_SHARED_BENCH (folder of tls_baseline.cpp, default ../shared/bench beside the
# repository), HV_BENCH_BINARY (default build/release/src/transfer/data_channel_bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${HV_BENCH_IN_NAMESPACE:-}" ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
  export HV_BENCH_IN_NAMESPACE=1
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

work=${1:-$(mktemp -d /var/tmp/hv-data-bench.XXXXXX)}
shift || true
mkdir -p "$work"
shared=${HV_SHARED_BENCH:-$root/../shared/bench}
[ -f "$shared/tls_baseline.cpp" ] || shared=$root/../../shared/bench
bench=${HV_BENCH_BINARY:-$root/build/release/src/transfer/data_channel_bench}
[ -x "$bench" ] || { echo "build $bench first (release tree with -DHV_BENCH=ON)" >&2; exit 1; }

if ! command -v /usr/sbin/sshd >/dev/null; then
  apt-get install -y --no-install-recommends openssh-server >/dev/null
fi

g++ -O2 -std=c++20 -pthread "$shared/tls_baseline.cpp" -o "$work/tls_baseline" -lssl -lcrypto
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 30 -subj /CN=localhost 2>/dev/null

# A private sshd: its own host key, one client key, loopback only.
port=2222
rm -f "$work/ssh_host" "$work/ssh_host.pub" "$work/client" "$work/client.pub"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh_host"
ssh-keygen -q -t ed25519 -N '' -f "$work/client"
cp "$work/client.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"
cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/ssh_host
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
StrictModes no
PidFile $work/sshd.pid
Subsystem sftp internal-sftp
EOF
mkdir -p /run/sshd
/usr/sbin/sshd -f "$work/sshd_config"
trap 'kill "$(cat "$work/sshd.pid")" 2>/dev/null || true' EXIT

"$bench" --dir "$work" --baseline "$work/tls_baseline" --cert "$work/cert.pem" --key "$work/key.pem" \
  --scp-port "$port" --scp-key "$work/client" "$@"
