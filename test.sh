#!/usr/bin/env bash
# Builds every variant and runs every suite; ends with one line "N passed, N failed".
#   build/asan     unit and integration suites under AddressSanitizer + UndefinedBehaviorSanitizer
#   build/tsan     the concurrent suites (state, servers) under ThreadSanitizer
#   build/fuzz     each libFuzzer target for a few seconds on its seed corpus (clang-19)
#   build/release  the program and the benchmarks
set -uo pipefail
cd "$(dirname "$0")"
scripts/install-deps || { echo "0 passed, 1 failed"; exit 1; }

jobs=$(nproc)
fuzz_seconds=${HV_FUZZ_SECONDS:-3}
# Line tables are enough for sanitizer and fuzzer reports, and cost far less to compile than full debug info.
# The test trees compile in unity batches (far fewer instantiations of the same templates); the release tree
# does not, so a file that leans on another's includes still fails there.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" -DCMAKE_UNITY_BUILD=ON)
passed=0
failed=0

step_failed() {
  echo "test.sh: $1 failed" >&2
  failed=$((failed + 1))
}

build() { # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
}

run_ctest() { # dir
  local dir=$1 log
  log=$(mktemp)
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=ignore 2>&1 | tee "$log"
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  elif grep -q 'No tests were found' "$log"; then
    :
  else
    step_failed "ctest in $dir"
  fi
  rm -f "$log"
}

mkdir -p build

if build build/asan "${sanitizer_flags[@]}" -DHV_SANITIZE=address,undefined; then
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
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" -DCMAKE_UNITY_BUILD=ON -DHV_FUZZ=ON -DHV_TESTS=OFF; then
  # clang's sanitizer runtimes name the frames of a report through llvm-symbolizer.
  symbolizer=$(command -v llvm-symbolizer-19 || true)
  export ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer
  export UBSAN_OPTIONS=print_stacktrace=1
  for bin in build/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    target=${bin#build/fuzz/fuzz_}
    work=$(mktemp -d)
    seeds=()
    [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
    if "$bin" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 \
        -artifact_prefix="$work/" "$work" "${seeds[@]}" >"$work.log" 2>&1; then
      echo "fuzz $target: ok"
      passed=$((passed + 1))
    else
      tail -n 40 "$work.log"
      echo "fuzz $target: FAILED (artifacts in $work)"
      failed=$((failed + 1))
    fi
    rm -f "$work.log"
  done
else
  step_failed "the fuzz build"
fi

if ! build build/release -DCMAKE_BUILD_TYPE=Release -DHV_BENCH=ON -DHV_TESTS=OFF; then
  step_failed "the release build"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
