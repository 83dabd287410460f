#!/usr/bin/env bash
# Installs the front end's packages from the lock file and builds it into dist/ at the repository root.
# Node and npm come from the machine; Debian's are installed only when there is no npm at all.
# With --browser it also makes sure Debian's chromium and ffmpeg are there for the page tests.
# A step that fails says which and why on standard error and ends the script with its status.
set -euo pipefail
cd "$(dirname "$0")"

fail() {
  echo "ui/prepare.sh: $*" >&2
  exit 1
}

apt_install() {
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || fail "$* must be installed; run as root, or install sudo"
    sudo_cmd=(sudo)
  fi
  echo "ui/prepare.sh: installing $*"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq || fail "apt-get update failed (exit $?)"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@" || fail "apt-get install failed (exit $?): $*"
}

command -v npm >/dev/null || apt_install nodejs npm
if [ "${1:-}" = "--browser" ]; then
  # ffmpeg (with libx264) makes the mirror tab's test streams.
  browser_packages=()
  command -v chromium >/dev/null || browser_packages+=(chromium)
  command -v ffmpeg >/dev/null || browser_packages+=(ffmpeg)
  [ ${#browser_packages[@]} -eq 0 ] || apt_install "${browser_packages[@]}"
fi

# On a tree already set up both steps are skipped, so a start costs no set-up time: the packages when the lock
# file is the one they were installed from, the build when nothing it reads is newer than its output.
if ! cmp -s package-lock.json node_modules/.hv-installed-lock; then
  npm ci --no-audit --no-fund --loglevel=error || fail "npm ci failed (exit $?)"
  cp package-lock.json node_modules/.hv-installed-lock
fi
if [ ! -f ../dist/index.html ] ||
  [ -n "$(find src tools index.html package.json package-lock.json tsconfig.json vite.config.ts ../icons \
    -newer ../dist/index.html -print -quit 2>/dev/null)" ]; then
  npm run build || fail "the front-end build (npm run build) failed (exit $?)"
fi
