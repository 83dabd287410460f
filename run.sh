#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
ui/prepare.sh
# Configure once; afterwards ninja re-runs cmake by itself when a CMakeLists.txt changes.
[ -f build/release/build.ninja ] ||
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DHV_TESTS=OFF >/dev/null
cmake --build build/release --target halvorantis -j "$(nproc)"
exec build/release/halvorantis "$@"
