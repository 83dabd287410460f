#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it. A step that fails says which on
# standard error, after its own messages.
set -euo pipefail
cd "$(dirname "$0")"
fail() {
  echo "run.sh: $* failed" >&2
  exit 1
}
scripts/install-deps || fail "installing the packages (scripts/install-deps)"
ui/prepare.sh || fail "the front-end build (ui/prepare.sh)"
# Configure once; afterwards ninja re-runs cmake by itself when a CMakeLists.txt changes.
if [ ! -f build/release/build.ninja ]; then
  mkdir -p build
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DHV_TESTS=OFF >build/release.configure.log 2>&1 ||
    { cat build/release.configure.log >&2; fail "configuring build/release (cmake)"; }
fi
cmake --build build/release --target halvorantis -j "$(nproc)" || fail "building the program"
exec build/release/halvorantis "$@"
