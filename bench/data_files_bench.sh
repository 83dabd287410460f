#!/usr/bin/env bash
# Start time and peak memory of the release program with a file of its data folder at the bound it is read
# with, and past it, beside another build of the program (a baseline), alternating round by round:
#
#   plain          the data folder as a start leaves it
#   config-bound   config.json of settings just under 64 MiB (four pinned clipboard texts of 16 MiB less a bit)
#   key-bound      tls_key.der of 64 KiB (not a key: a new identity is made)
#   addresses-bound proven-addresses.txt of 64 KiB (not addresses: it is ignored)
#   config-2g      config.json of 2 GiB (sparse)
#   key-2g         tls_key.der of 2 GiB (sparse)
#
#   bench/data_files_bench.sh BASELINE_BINARY [ROUNDS [ROUNDS_PAST]]   (default 3 rounds, and 1 past the bound)
#
# Each start is `startup_bench listen`: exec to the control port listening, and the peak RSS (VmHWM) 500 ms
# later. Each start gets a fresh copy of one data folder that a first start made. Everything runs in a private
# network namespace. Environment: HV_BENCH_BINARY (default build/release/src/app/startup_bench),
# HALVORANTIS_BINARY (default build/release/halvorantis), HV_BENCH_CASES (default: every case above, in that
# order). Needs root (unshare -n) and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
baseline=${1:?usage: bench/data_files_bench.sh BASELINE_BINARY [ROUNDS [ROUNDS_PAST]]}
rounds=${2:-3}
rounds_past=${3:-1}
bench=${HV_BENCH_BINARY:-$root/build/release/src/app/startup_bench}
program=${HALVORANTIS_BINARY:-$root/build/release/halvorantis}
[ -x "$bench" ] && [ -x "$program" ] && [ -x "$baseline" ] || { echo "build the release tree with -DHV_BENCH=ON first" >&2; exit 1; }
work=$(mktemp -d /var/tmp/hv-data-files-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

cases=${HV_BENCH_CASES:-plain config-bound key-bound addresses-bound config-2g key-2g}
export bench program baseline work rounds rounds_past cases
unshare -n bash -euo pipefail -c '
ip link set lo up
export HALVORANTIS_HOST=headless HALVORANTIS_LOG=warn
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -p "$work/template/home" "$work/run"
chmod 700 "$work/run"
at() {  # the environment of a start whose home is $1
  env HOME="$1" XDG_CONFIG_HOME="$1/.config" XDG_RUNTIME_DIR="$work/run" XDG_DOWNLOAD_DIR="$1/Downloads" "${@:2}"
}
at "$work/template/home" "$bench" listen 45871 500 -- "$program" >/dev/null
data=.config/Halvorantis

# The settings the template holds, with four pinned texts that bring the file just under 64 MiB.
python3 - "$work/template/home/$data/config.json" "$work/config-bound.json" <<EOF
import json, sys
config = json.load(open(sys.argv[1]))
size = len(json.dumps(config, indent=2, ensure_ascii=False).encode())
each = (64 * 1024 * 1024 - size - 4 * 400) // 4
config["pinnedClipboard"] = [
    {"id": f"pin-{n}", "kind": "text", "text": "a" * each, "imagePreviewBase64": None, "width": None,
     "height": None, "hash": f"{n:064x}", "timestamp": 1700000000000 + n, "sourceDevice": "bench",
     "pinned": True}
    for n in range(4)]
open(sys.argv[2], "w").write(json.dumps(config, indent=2, ensure_ascii=False))
EOF

prepare() {  # a fresh data folder at $work/home for the case $1
  rm -rf "$work/home"
  cp -a "$work/template/home" "$work/home"
  local folder="$work/home/$data"
  case $1 in
    config-bound) cp "$work/config-bound.json" "$folder/config.json" ;;
    key-bound) head -c 65536 /dev/urandom >"$folder/tls_key.der" ;;
    addresses-bound) python3 -c "print(\"x\" * 65535)" >"$folder/proven-addresses.txt" ;;
    config-2g) rm "$folder/config.json"; truncate -s 2G "$folder/config.json" ;;
    key-2g) rm "$folder/tls_key.der"; truncate -s 2G "$folder/tls_key.der" ;;
  esac
}

echo "load average: $(cut -d" " -f1-3 /proc/loadavg); config-bound is $(stat -c %s "$work/config-bound.json") bytes"
for case in $cases; do
  n=$rounds
  case $case in *-2g) n=$rounds_past ;; esac
  for round in $(seq "$n"); do
    for who in baseline program; do
      prepare "$case"
      binary=$program
      [ "$who" = baseline ] && binary=$baseline
      echo "$case round $round $who: $(at "$work/home" "$bench" listen 45871 500 -- "$binary")"
    done
  done
done
'
