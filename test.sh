#!/usr/bin/env bash
# Builds every variant and runs every suite; ends with one line "N passed, N failed, N skipped" (a skipped
# test is not a pass; under CI=true a test that misses a facility of the machine fails instead of skipping).
#   build/asan     unit and integration suites under AddressSanitizer + UndefinedBehaviorSanitizer; the program
#                  they build also serves the page tests, and every benchmark is built here so none stops
#                  building unnoticed
#   build/tsan     the cases that run threads (state, servers, transfers, hosts) under ThreadSanitizer
#   build/fuzz     each libFuzzer target for a few seconds on its seed corpus (clang-19), nproc at once
# The release tree is run.sh's: a fourth tree of the same code would cost a fifth of the run and find nothing
# the sanitizer trees do not.
set -uo pipefail
cd "$(dirname "$0")"
if ! scripts/install-deps; then
  echo "test.sh: installing the packages (scripts/install-deps) failed" >&2
  echo "0 passed, 1 failed, 0 skipped"
  exit 1
fi

jobs=$(nproc)
fuzz_seconds=${HV_FUZZ_SECONDS:-3}
# Line tables are enough for sanitizer and fuzzer reports, and cost far less to compile than full debug info.
# Every tree compiles each target as one unity source: far fewer instantiations of the same templates, and
# less than half the compile time of separate files.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0)
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" "${unity[@]}")
passed=0
failed=0
skipped=0

step_failed() {
  echo "test.sh: $1 failed" >&2
  failed=$((failed + 1))
}

build() { # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
  local status=$?
  step_done "building $dir"
  return $status
}

run_ctest() { # dir
  local dir=$1 log
  log=$(mktemp)
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=ignore 2>&1 | tee "$log"
  local line total bad skip
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    # CTest counts skipped tests among the passed; it lists them under "The following tests did not run".
    skip=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log")
    passed=$((passed + total - bad - skip))
    failed=$((failed + bad))
    skipped=$((skipped + skip))
  elif grep -q 'No tests were found' "$log"; then
    :
  else
    step_failed "ctest in $dir"
  fi
  rm -f "$log"
  step_done "the suites of $dir"
}

mkdir -p build

# Each step's wall time goes to standard error, so a slow machine's run shows where its minutes went.
step_started=$SECONDS
step_done() { # name
  echo "test.sh: $1 took $((SECONDS - step_started)) s" >&2
  step_started=$SECONDS
}

# The C++ files' layout (clang-format) and the units' include order (no include points up): the
# project's own rules, checked before anything is built.
if scripts/check-format; then passed=$((passed + 1)); else step_failed "the format check"; fi
if scripts/unit-graph; then passed=$((passed + 1)); else step_failed "the unit graph"; fi
step_done "the format check and the unit graph"

# The front end: built first (the program embeds dist/), then its unit tests; its page tests in chromium run
# once the program is built, since some of them drive it on its browser host.
count_js() { # log, summary-line pattern, passed pattern, failed pattern[, skipped pattern]
  local line p f s=
  line=$(grep -E "$2" "$1" | tail -n 1)
  [ -n "$line" ] || return 1
  p=$(grep -oE "$3" <<<"$line" | grep -oE '[0-9]+')
  f=$(grep -oE "$4" <<<"$line" | grep -oE '[0-9]+')
  [ -z "${5:-}" ] || s=$(grep -oE "$5" <<<"$line" | grep -oE '[0-9]+')
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  skipped=$((skipped + ${s:-0}))
}
ui_built=0
if ui/prepare.sh --browser; then
  log=$(mktemp)
  (cd ui && NO_COLOR=1 npx vitest run) 2>&1 | tee "$log"
  count_js "$log" '^ +Tests +[0-9]' '[0-9]+ passed' '[0-9]+ failed' '[0-9]+ skipped' || step_failed "vitest"
  rm -f "$log"
  ui_built=1
else
  step_failed "the front-end build"
fi
step_done "the front end and its unit tests"

asan_built=0
if build build/asan "${sanitizer_flags[@]}" -DHV_SANITIZE=address,undefined -DHV_BENCH=ON; then
  asan_built=1
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan
else
  step_failed "the AddressSanitizer build"
fi

if build build/tsan "${sanitizer_flags[@]}" -DHV_SANITIZE=thread; then
  TSAN_OPTIONS=halt_on_error=1 run_ctest build/tsan
else
  step_failed "the ThreadSanitizer build"
fi

if CC=clang-19 CXX=clang++-19 build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" "${unity[@]}" -DHV_FUZZ=ON -DHV_TESTS=OFF; then
  # clang's sanitizer runtimes name the frames of a report through llvm-symbolizer.
  symbolizer=$(command -v llvm-symbolizer-19 || true)
  export ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer
  export UBSAN_OPTIONS=print_stacktrace=1
  # Up to $jobs targets at once, each with a work folder and a log of its own; each one leaves its exit
  # status beside its log, and once all have ended they are reported and counted in the targets' order.
  fuzz_one() { # binary, work folder, seed folders...
    local bin=$1 work=$2
    shift 2
    "$bin" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 \
      -artifact_prefix="$work/" "$work" "$@" >"$work.log" 2>&1
    echo $? >"$work.status"
  }
  fuzz_targets=()
  fuzz_works=()
  fuzz_running=0
  for bin in build/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    target=${bin#build/fuzz/fuzz_}
    work=$(mktemp -d)
    seeds=()
    [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
    if [ "$fuzz_running" -ge "$jobs" ]; then
      wait -n # one target has ended: its slot is free
      fuzz_running=$((fuzz_running - 1))
    fi
    fuzz_one "$bin" "$work" "${seeds[@]}" &
    fuzz_running=$((fuzz_running + 1))
    fuzz_targets+=("$target")
    fuzz_works+=("$work")
  done
  wait
  for i in "${!fuzz_targets[@]}"; do
    target=${fuzz_targets[$i]}
    work=${fuzz_works[$i]}
    if [ "$(cat "$work.status" 2>/dev/null)" = 0 ]; then
      echo "fuzz $target: ok"
      passed=$((passed + 1))
    else
      tail -n 40 "$work.log"
      echo "fuzz $target: FAILED (artifacts in $work)"
      failed=$((failed + 1))
    fi
    rm -f "$work.log" "$work.status"
  done
  step_done "fuzzing"
else
  step_failed "the fuzz build"
fi

# A short run of the desktop event bench (one round, 2 s sustained; its own X server and session bus), so it
# keeps working: it fails only when the pages do not load or events are lost, never on its figures.
if [ "$asan_built" -eq 1 ]; then
  bench=build/asan/src/platform_linux/desktop_event_bench
  # GTK and the libraries under it keep what they set up for the life of the process: not the bench's to report.
  if [ -x "$bench" ] && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 "$bench" 1 2; then
    passed=$((passed + 1))
  else
    step_failed "desktop_event_bench"
  fi
  step_done "the desktop event bench"
fi

if [ "$ui_built" -eq 1 ]; then
  log=$(mktemp)
  # The suite against the program needs the program and the phone tool of the sanitizer tree; it is
  # skipped when either is missing (its build failure is counted above). The program announces itself on the
  # LAN, so it and the browser share a private network namespace.
  program= phone_tool=
  [ -x build/asan/halvorantis ] && program=$PWD/build/asan/halvorantis
  [ -x build/asan/tests/support/phone_tool ] && phone_tool=$PWD/build/asan/tests/support/phone_tool
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 HALVORANTIS_BINARY=$program HV_PHONE_TOOL=$phone_tool \
    unshare -n sh -c 'ip link set lo up; cd ui && node --test --test-reporter=tap tests/page/page.test.mjs' 2>&1 |
    tee "$log"
  grep -E '^# (pass|fail) ' "$log" | paste -sd' ' >"$log.sum"
  count_js "$log.sum" '^# pass' 'pass [0-9]+' 'fail [0-9]+' || step_failed "the page tests"
  # node's "# skipped" leaves out skipped suites; each of them, and each skipped test, is one "ok N - … # SKIP".
  skipped=$((skipped + $(grep -cE '^ *ok [0-9]+ - .* # SKIP' "$log")))
  rm -f "$log" "$log.sum"
  step_done "the page tests"
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
