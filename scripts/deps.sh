#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing, with the packages
# they recommend unless the first argument is --no-install-recommends.
# Uses sudo when not root. Installs on one system run one at a time, and each asks again what is
# missing once it has the lock: apt-get update gives up at once on a lock another apt holds, so
# two stages installing together failed on a fresh machine.
set -euo pipefail
options=""
if [ "${1:-}" = "--no-install-recommends" ]; then
  options="$1"
  shift
fi
missing() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
  done
}
[ -n "$(missing "$@")" ] || exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# The lock lies in dpkg's own folder, so that each Debian root has its own.
$SUDO flock /var/lib/dpkg/plouzavel-deps.lock bash -c "$(declare -f missing)"'
  set -euo pipefail
  mapfile -t todo < <(missing "${@:2}")
  [ ${#todo[@]} -eq 0 ] && exit 0
  echo "Installing: ${todo[*]}"
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq $1 "${todo[@]}"
' _ "${options}" "$@"
