#!/usr/bin/env bash
# Installs the front end's packages from the lock file and builds it into dist/ at the repository root.
# Node and npm come from the machine; Debian's are installed only when there is no npm at all.
# With --browser it also makes sure Debian's chromium is there for the page tests.
set -euo pipefail
cd "$(dirname "$0")"

apt_install() {
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@"
}

command -v npm >/dev/null || apt_install nodejs npm
if [ "${1:-}" = "--browser" ] && ! command -v chromium >/dev/null; then
  apt_install chromium
fi

npm ci --no-audit --no-fund --loglevel=error
npm run build
