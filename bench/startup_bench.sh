#!/usr/bin/env bash
# Start-up and idle memory of the release program beside its baselines, alternating round by round:
#
#   headless  exec to the control port (45871) listening, and the RSS 3 s later, of the program on its
#             headless host with no display (HALVORANTIS_HOST=headless), beside bench/listener_baseline.c (a
#             PEM certificate and key loaded into an OpenSSL server context, then bind and listen).
#             Goals: start within 2x the baseline's, idle RSS <= 20 MiB.
#   tray      the program on its desktop host with its main window closed in lightweight tray mode: the RSS
#             of the program and of every process of its still running, 8 s after the close and again once
#             settled (40 s after: the program trims its working set 3 s and 12 s after the close), beside
#             bench/tray_baseline.c (GTK 3 and an AppIndicator icon with its menu, 8 s after start).
#             Goal: within 1.5x the baseline's.
#
#   bench/startup_bench.sh [ROUNDS [TRAY_ROUNDS]]   (default 10, and as many tray rounds; 0 leaves it out)
#
# Everything runs in a private network namespace; the tray part on an X server (Xvfb) and a session bus of its
# own. The program keeps its identity and settings between starts (a first start makes them). Environment:
# HV_BENCH_BINARY (default build/release/src/app/startup_bench), HALVORANTIS_BINARY (default
# build/release/halvorantis). Needs root (unshare -n), gcc, g++, openssl, Xvfb, dbus-run-session. The X server
# starts as the tests' do (bench/x_server.cpp).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-10}
tray_rounds=${2:-$rounds}
bench=${HV_BENCH_BINARY:-$root/build/release/src/app/startup_bench}
program=${HALVORANTIS_BINARY:-$root/build/release/halvorantis}
[ -x "$bench" ] && [ -x "$program" ] || { echo "build the release tree with -DHV_BENCH=ON first" >&2; exit 1; }
work=$(mktemp -d /var/tmp/hv-startup-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

gcc -O2 "$root/bench/listener_baseline.c" -o "$work/listener_baseline" -lssl -lcrypto
g++ -std=c++23 -O2 -I "$root/tests" "$root/bench/x_server.cpp" -o "$work/x_server"
gcc -O2 "$root/bench/tray_baseline.c" -o "$work/tray_baseline" \
  $(pkg-config --cflags --libs gtk+-3.0 ayatana-appindicator3-0.1) 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 30 -subj /CN=localhost 2>/dev/null
cp "$root/icons/128x128.png" "$work/icon.png"

mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
export XDG_DOWNLOAD_DIR=$work/home/Downloads HALVORANTIS_LOG=info NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# The whole run inside one private network namespace, so the ports are free and no beacon leaves.
export bench program work rounds tray_rounds
unshare -n bash -euo pipefail -c '
ip link set lo up
median() { sort -n | awk "{ v[NR] = \$1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }"; }
field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p"; }

echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
# The first start makes the identity and the settings; later ones load them.
HALVORANTIS_HOST=headless "$bench" listen 45871 500 -- "$program" >/dev/null
for round in $(seq "$rounds"); do
  base=$("$bench" listen 45871 3000 -- "$work/listener_baseline" "$work/cert.pem" "$work/key.pem")
  ours=$(HALVORANTIS_HOST=headless "$bench" listen 45871 3000 -- "$program")
  echo "headless round $round: baseline $base; program $ours"
  echo "$base" | field start_ms >>"$work/base_start"
  echo "$base" | field rss_mib >>"$work/base_rss"
  echo "$ours" | field start_ms >>"$work/start"
  echo "$ours" | field rss_mib >>"$work/rss"
done

if [ "$tray_rounds" -gt 0 ]; then
"$work/x_server" 1920x1080x24 "$work/xvfb.log" >"$work/display" &
xvfb=$!
while [ ! -s "$work/display" ] && kill -0 "$xvfb" 2>/dev/null; do sleep 0.1; done
[ -s "$work/display" ] || { echo "no X server: $(cat "$work/xvfb.log" 2>/dev/null)" >&2; exit 1; }
export DISPLAY=$(head -n1 "$work/display")
dbus-run-session -- bash -euo pipefail -c "
  field() { sed -n \"s/.*\\b\$1=\\([0-9.]*\\).*/\\1/p\"; }
  # GTK loads the GL driver (Mesa and its LLVM, some 55 MiB) to find its visuals unless a GTK program has left
  # them on the root window (GDK_VISUALS), as on a desktop already in use: one unmeasured run of the bare tray
  # leaves them there for both, and the server keeps them (-noreset).
  \"$bench\" idle 2000 -- \"$work/tray_baseline\" \"$work/icon.png\" >/dev/null 2>&1
  for round in \$(seq $tray_rounds); do
    ours=\$(HALVORANTIS_HOST=desktop \"$bench\" close Halvorantis 5000 8000 40000 -- \"$program\" 2>/dev/null) || { echo \"tray round \$round: program \$ours\" >&2; exit 1; }
    base=\$(\"$bench\" idle 8000 -- \"$work/tray_baseline\" \"$work/icon.png\" 2>/dev/null)
    echo \"tray round \$round: baseline \$base; program \$ours\"
    echo \"\$base\" | field rss_mib >>\"$work/base_tray\"
    echo \"\$ours\" | field rss_mib >>\"$work/tray\"
    echo \"\$ours\" | field settled_rss_mib >>\"$work/tray_settled\"
  done
"
kill "$xvfb"
wait "$xvfb" || true
fi

bs=$(median <"$work/base_start"); s=$(median <"$work/start")
br=$(median <"$work/base_rss"); r=$(median <"$work/rss")
tray_median() { if [ -s "$work/$1" ]; then median <"$work/$1"; else echo 0; fi; }
bt=$(tray_median base_tray); t=$(tray_median tray); ts=$(tray_median tray_settled)
echo "--- medians over $rounds rounds"
awk -v bs="$bs" -v s="$s" -v br="$br" -v r="$r" -v bt="$bt" -v t="$t" -v ts="$ts" "BEGIN {
  printf \"headless start: program %.1f ms, bare listener %.1f ms: %.2fx (goal <= 2x)\n\", s, bs, s / bs
  printf \"headless idle RSS: program %.1f MiB (goal <= 20 MiB), bare listener %.1f MiB\n\", r, br
  if (bt == 0) exit
  printf \"tray only, 8 s after the close: program %.1f MiB, bare GTK tray %.1f MiB: %.2fx (goal <= 1.5x)\n\", t, bt, t / bt
  printf \"tray only, settled (40 s): program %.1f MiB: %.2fx\n\", ts, ts / bt
}"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
'
