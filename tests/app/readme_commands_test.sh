#!/usr/bin/env bash
# The README's own commands, taken from README.md as they stand:
#   - the start in a private network namespace: its set-up lines are run.sh's own, and its start line, with the
#     program given here in place of the release one, starts the program on the headless host;
#   - the PIN one-liner of "Pairing a phone" prints that program's six-digit PIN, and on a socket that serves no
#     windows says it had no answer.
#   readme_commands_test.sh <program>        (from the top of the source tree; needs root for the namespace)
# Exits 77 (skipped) without a way to make a network namespace or without python3, unless CI=true.
set -uo pipefail
program=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  [ ! -f "$work/program.log" ] || { echo "--- the program's output"; cat "$work/program.log"; }
  exit 1
}
missing() {
  [ "${CI:-}" = true ] && fail "$* (required under CI=true)"
  echo "skipped: $*"
  exit 77
}

# The indented lines of the block that follows the first README line holding $1.
readme_block() {
  awk -v marker="$1" '
    !found && index($0, marker) { found = 1; next }
    found && /^    / { sub(/^    /, ""); print; started = 1; next }
    found && started && !/^$/ { exit }
  ' README.md
}

# The start in a private network namespace.
mapfile -t steps < <(readme_block "start the program in a private network namespace")
[ ${#steps[@]} -ge 2 ] || fail "no namespace block in README.md"
start_line=${steps[-1]}
for step in "${steps[@]:0:${#steps[@]}-1}"; do
  grep -qxF "$step" run.sh || fail "the README's set-up line '$step' is not one that run.sh runs"
done
release=$(sed -nE 's/^exec ([^ ]+) "\$@"$/\1/p' run.sh)
[ -n "$release" ] || fail "run.sh starts no program"
case $start_line in
  "unshare -n sh -c 'ip link set lo up; exec $release'") ;;
  *) fail "the README's start line '$start_line' does not start run.sh's program $release" ;;
esac

# The PIN one-liner.
mapfile -t pin_lines < <(readme_block "reads the PIN from the program's socket")
[ ${#pin_lines[@]} -eq 1 ] || fail "the PIN block is not one line"
pin_line=${pin_lines[0]}
[[ $pin_line == "python3 -c "* ]] || fail "the PIN line does not start with python3 -c"
python=/usr/bin/python3
[ -x "$python" ] || missing "no $python"
unshare -n true 2>/dev/null || missing "no network namespace (unshare -n needs root)"

# The program sees only these folders, and on its search path only what the start line runs (so no adb).
mkdir -p "$work/home" "$work/config" "$work/run" "$work/downloads" "$work/bin"
chmod 700 "$work/run"
for tool in sh unshare ip; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool" || fail "no $tool"
done
folders=(HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
         XDG_DOWNLOAD_DIR="$work/downloads")
# Each of sh, unshare and sh again replaces itself with the next, so $pid ends as the program's.
env -i "${folders[@]}" PATH="$work/bin" HALVORANTIS_HOST=headless ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" "$work/bin/sh" -c "exec ${start_line/"$release"/"$program"}" \
  >"$work/program.log" 2>&1 &
pid=$!

run_pin_line() {
  env -i "${folders[@]}" PATH=/usr/bin:/bin sh -c "$python ${pin_line#python3 }" 2>&1
}
# The socket may be there a moment before the program listens on it: the line is tried until it answers.
pin=
for _ in $(seq 600); do
  pin=$(run_pin_line) && [[ $pin =~ ^[0-9]{6}$ ]] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended at start"
  sleep 0.05
done
[[ $pin =~ ^[0-9]{6}$ ]] || fail "the PIN line printed '$pin'"

kill -TERM "$pid"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with $status on SIGTERM"
[ ! -e "$work/run/halvorantis.sock" ] || fail "the socket stayed after the program ended"

# A socket that takes the line and closes, as the desktop host's does.
"$python" -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(); print(flush=True); c,_=s.accept(); c.recv(4096); c.close()' \
  "$work/run/halvorantis.sock" >"$work/listening" &
pid=$!
for _ in $(seq 3000); do
  [ -s "$work/listening" ] && break
  sleep 0.01
done
answer=$(run_pin_line) || fail "the PIN line failed on a socket without windows: $answer"
wait "$pid"
pid=
[[ $answer == "no answer: "* ]] || fail "on a socket without windows the PIN line printed '$answer'"
echo ok
