#!/usr/bin/env bash
# Runs bench/command_bench beside its baseline, alternating: each round runs tls_baseline msgs (its
# one-write-per-message rate and, with --rtt 50000, its ping-pong round trip), then command_bench, and prints
# both with their ratios against the goals (rate >= 50 % of the baseline's, round-trip p50 <= 2x).
#
#   bench/command_bench.sh [ROUNDS] [CPUS]
#
# CPUS (a taskset list such as 3 or 2,3) pins both programs and the program under test to those CPUs; on a
# virtual machine a wake-up across CPUs can cost tens of microseconds and decides the round trips, so a
# pinned run shows what the paths themselves cost. Environment: HV_SHARED_BENCH (folder of tls_baseline.cpp,
# default ../shared/bench beside the repository), HV_BENCH_BINARY (default build/release/src/app/command_bench),
# HALVORANTIS_BINARY (default build/release/halvorantis). Needs root (command_bench enters a private network
# namespace).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
cpus=${2:-}
work=$(mktemp -d /var/tmp/hv-command-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
shared=${HV_SHARED_BENCH:-$root/../shared/bench}
[ -f "$shared/tls_baseline.cpp" ] || shared=$root/../../shared/bench
bench=${HV_BENCH_BINARY:-$root/build/release/src/app/command_bench}
program=${HALVORANTIS_BINARY:-$root/build/release/halvorantis}
[ -x "$bench" ] && [ -x "$program" ] || { echo "build the release tree with -DHV_BENCH=ON first" >&2; exit 1; }

g++ -O2 -std=c++20 -pthread "$shared/tls_baseline.cpp" -o "$work/tls_baseline" -lssl -lcrypto
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 30 -subj /CN=localhost 2>/dev/null

pinned() { if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); CPUs: ${cpus:-any}"
for round in $(seq "$rounds"); do
  base=$(cd "$work" && pinned ./tls_baseline msgs --rtt 50000)
  ours=$(pinned "$bench" "$program")
  echo "--- round $round"
  echo "$base"
  echo "$ours"
  base_rate=$(sed -n 's/.*one-write-per-msg: .* \([0-9]*\) msg\/s.*/\1/p' <<<"$base")
  base_rtt=$(sed -n 's/.*rtt us p50=\([0-9.]*\).*/\1/p' <<<"$base")
  our_rate=$(sed -n 's/.*= \([0-9]*\) calls\/s.*/\1/p' <<<"$ours")
  our_rtt=$(sed -n 's/.*round trip.*p50 \([0-9.]*\) us.*/\1/p' <<<"$ours")
  awk -v br="$base_rate" -v bt="$base_rtt" -v r="$our_rate" -v t="$our_rtt" 'BEGIN {
    printf "rate %.0f%% of the baseline'"'"'s (goal >= 50%%); round-trip p50 %.2fx the baseline'"'"'s (goal <= 2x)\n",
      100 * r / br, t / bt }'
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
