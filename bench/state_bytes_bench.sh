#!/usr/bin/env bash
# Runs bench/state_bytes_bench against this tree's release program and a base one, alternating, so both are
# measured in the same run on the same machine.
#
#   bench/state_bytes_bench.sh [--desktop] BASE_BINARY [ROUNDS]
#
# --desktop runs both on the desktop host (the bench brings its own X server and session bus: Xvfb and
# dbus-run-session must be installed). The program's desktop module must be beside each binary.
# BASE_BINARY is the release program to compare with, such as one built from 41916e0 in a worktree of its
# own (git worktree add /tmp/base 41916e0; build its ui/dist and `cmake --build build/release --target
# halvorantis` there). Environment: HV_BENCH_BINARY (default build/release/src/app/state_bytes_bench),
# HALVORANTIS_BINARY (default build/release/halvorantis). Needs root (the bench enters a private network
# namespace).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
host=()
if [ "${1:-}" = --desktop ]; then
  host=(--desktop)
  shift
fi
base=${1:?usage: bench/state_bytes_bench.sh [--desktop] BASE_BINARY [ROUNDS]}
rounds=${2:-1}
bench=${HV_BENCH_BINARY:-$root/build/release/src/app/state_bytes_bench}
program=${HALVORANTIS_BINARY:-$root/build/release/halvorantis}
[ -x "$bench" ] && [ -x "$program" ] || { echo "build the release tree with -DHV_BENCH=ON first" >&2; exit 1; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  echo "--- round $round"
  "$bench" "${host[@]}" "$base" base
  "$bench" "${host[@]}" "$program" this
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
