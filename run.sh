#!/usr/bin/env bash
# Installs what is missing, builds the release program (scripts/build-release) and starts it. A step that fails
# says which on standard error, after its own messages.
set -euo pipefail
cd "$(dirname "$0")"
scripts/build-release
exec build/release/halvorantis "$@"
