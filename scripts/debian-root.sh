#!/usr/bin/env bash
# Runs a command as root inside a Debian root of a given release, in this project tree:
#   scripts/debian-root.sh RELEASE [--pristine] [--scratch] COMMAND ARGS...
#   e.g. scripts/debian-root.sh 13 scripts/test.sh unit
# RELEASE is 12 (bookworm) or 13 (trixie). The root is made once with debootstrap (minbase) and
# kept in PLZ_DEBIAN_ROOTS (/var/cache/plouzavel-test by default) as debian13, outside any clone,
# so that later runs and other clones reuse it. It holds the packages scripts/packages.sh names
# (the build's, the tests' and every session type's); when a list changes, the next run
# installs what is missing. With --pristine the root (debian12-pristine) holds nothing of the
# project: a machine as a new user starts from.
#   --scratch   the run sees the root through an overlay whose changes are dropped at its end,
#               so that every such run starts from the same root (dpkg there does not sync
#               each file it writes: nothing of it is kept)
# Every root of a release shares one folder of downloaded packages (apt-archives/debianN),
# mounted as its apt cache, so that neither a new root nor a scratch run downloads them again.
# Each run mounts /proc, /dev (with /dev/pts and /dev/shm), /sys, /tmp (the X servers' sockets
# and lock files, so that display numbers never clash with the host's) and this tree at its own
# path, in a mount namespace of its own: the mounts are the run's alone and vanish with it,
# whatever way it ends, so that several runs at once do not disturb each other.
#   PLZ_DEBIAN_MIRROR   the Debian mirror (the one this machine's apt uses by default)
set -euo pipefail

usage() {
  echo "usage: $0 12|13 [--pristine] [--scratch] COMMAND ARGS...   (runs COMMAND as root in this tree)" >&2
  exit 2
}
TREE="$(cd "$(dirname "$0")/.." && pwd -P)"
RELEASE="${1:-}"
case "${RELEASE}" in
  12) SUITE=bookworm ;;
  13) SUITE=trixie ;;
  *) usage ;;
esac
shift
PRISTINE="" SCRATCH=""
while [ $# -gt 0 ]; do
  case "$1" in
    --pristine) PRISTINE=1 ;;
    --scratch) SCRATCH=1 ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || usage
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env "$0" "${RELEASE}" ${PRISTINE:+--pristine} ${SCRATCH:+--scratch} "$@"
fi
ROOTS="${PLZ_DEBIAN_ROOTS:-/var/cache/plouzavel-test}"
ROOT="${ROOTS}/debian${RELEASE}${PRISTINE:+-pristine}"
ARCHIVES="${ROOTS}/apt-archives/debian${RELEASE}"
mkdir -p "${ARCHIVES}/partial"

# The mirror this machine's apt fetches Debian from, else Debian's own.
default_mirror() {
  local uri
  uri="$(apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 2>/dev/null |
    grep -v -- '-security' | head -n 1)"
  echo "${uri:-http://deb.debian.org/debian/}"
}

# Making the root runs under an exclusive lock and the runs hold a shared one, so that a root
# is never made under a run; installing packages into it runs under a lock of its own, one
# install at a time, while other runs go on.
exec 9>"${ROOT}.lock"
flock -s 9
[ -f "${ROOT}/.plouzavel-root-complete" ] || { flock -u 9; flock -x 9; }

mount_root() {  # root: /proc, /dev, /sys and the shared package cache (inside unshare -m)
  cat <<'MOUNTS'
    mount -t proc proc "${root}/proc"
    mount --bind /dev "${root}/dev"
    mount --bind /dev/pts "${root}/dev/pts"
    mount -t sysfs sysfs "${root}/sys" 2>/dev/null || mount --rbind /sys "${root}/sys"
    mount --bind "${archives}" "${root}/var/cache/apt/archives"
MOUNTS
}

in_root() {  # command...: runs in the root with /proc, /dev and /sys, without the tree
  unshare -m --propagation private -- bash -c '
    root="$1" archives="$2"; shift 2
    '"$(mount_root)"'
    exec chroot "${root}" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"' _ "${ROOT}" "${ARCHIVES}" "$@"
}

if [ ! -f "${ROOT}/.plouzavel-root-complete" ]; then
  "$(dirname "$0")/deps.sh" --no-install-recommends debootstrap
  mirror="${PLZ_DEBIAN_MIRROR:-$(default_mirror)}"
  echo "=== making the Debian ${RELEASE} root in ${ROOT} from ${mirror}"
  # Only a root this script began is ever removed.
  if [ -e "${ROOT}" ] && [ ! -f "${ROOT}.partial" ]; then
    rmdir "${ROOT}" 2>/dev/null || { echo "${ROOT} exists and is no Debian root made here"; exit 1; }
  fi
  touch "${ROOT}.partial"
  rm -rf "${ROOT}"
  mkdir -p "${ROOT}"
  debootstrap --variant=minbase --cache-dir="${ARCHIVES}" "${SUITE}" "${ROOT}" "${mirror}" \
    >"${ROOT}.debootstrap.log" 2>&1 || {
    tail -n 30 "${ROOT}.debootstrap.log"; echo "debootstrap failed"; exit 1; }
  security="${mirror%/debian/}"; security="${security%/debian}/debian-security"
  cat >"${ROOT}/etc/apt/sources.list" <<SOURCES
deb ${mirror} ${SUITE} main
deb ${mirror} ${SUITE}-updates main
deb ${security} ${SUITE}-security main
SOURCES
  # No service starts inside the root while packages install.
  printf '#!/bin/sh\nexit 101\n' >"${ROOT}/usr/sbin/policy-rc.d"
  chmod +x "${ROOT}/usr/sbin/policy-rc.d"
  # apt keeps what it downloads (in the shared cache), as debootstrap's roots do by default.
  rm -f "${ROOT}/etc/apt/apt.conf.d/docker-clean"
  cp /etc/resolv.conf "${ROOT}/etc/resolv.conf" 2>/dev/null || true
  touch "${ROOT}/.plouzavel-root-complete"
  rm -f "${ROOT}.partial"
fi

flock -s 9

# The packages: the project's lists as this tree names them. A stamp per set of lists keeps a
# second run from asking apt again. A pristine root gets none.
if [ -z "${PRISTINE}" ]; then
  # shellcheck source=packages.sh
  source "$(dirname "$0")/packages.sh"
  mapfile -t sessions < <(session_packages "${SESSION_TYPES[@]}" | sort -u)
  lists="$(printf '%s\n' "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" -- "${sessions[@]}" |
    sha256sum | cut -c1-16)"
  stamp="${ROOT}/var/lib/plouzavel-packages/${lists}"
  [ -f "${stamp}" ] || { exec 8>"${ROOT}.install.lock"; flock -x 8; }
  if [ ! -f "${stamp}" ]; then
    echo "=== installing the project's packages in the Debian ${RELEASE} root (log: ${ROOT}.apt.log)"
    cp /etc/resolv.conf "${ROOT}/etc/resolv.conf" 2>/dev/null || true
    {
      in_root apt-get update -qq &&
        in_root apt-get install -y -q "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" &&
        in_root apt-get install -y -q --no-install-recommends "${sessions[@]}"
    } >"${ROOT}.apt.log" 2>&1 || { tail -n 30 "${ROOT}.apt.log"; echo "package install failed"; exit 1; }
    mkdir -p "$(dirname "${stamp}")"
    touch "${stamp}"
  fi
  exec 8>&-
fi

# The run: in a mount namespace of its own, so that its mounts are gone when it ends. With
# --scratch the root is seen through an overlay whose changes are dropped at the end. The tree
# is mounted after /tmp, so that a tree under /tmp is the tree itself.
mkdir -p "${ROOT}${TREE}" "${ROOT}/tmp" "${ROOT}/dev/shm"
scratch=""
if [ -n "${SCRATCH}" ]; then
  mkdir -p "${ROOT}.scratch"
  scratch="$(mktemp -d "${ROOT}.scratch/run.XXXXXX")"
  mkdir "${scratch}/upper" "${scratch}/work" "${scratch}/merged"
  trap 'rm -rf "${scratch}"' EXIT
fi
cp /etc/resolv.conf "${ROOT}/etc/resolv.conf" 2>/dev/null || true
status=0
unshare -m --propagation private -- bash -c '
  set -e
  root="$1" archives="$2" tree="$3" scratch="$4"; shift 4
  if [ -n "${scratch}" ]; then
    mount -t overlay overlay \
      -o "lowerdir=${root},upperdir=${scratch}/upper,workdir=${scratch}/work" "${scratch}/merged"
    root="${scratch}/merged"
    # What dpkg writes there is dropped at the end: it need not wait for the disk file by file.
    echo force-unsafe-io >"${root}/etc/dpkg/dpkg.cfg.d/plouzavel-scratch"
  fi
  '"$(mount_root)"'
  mount --bind /dev/shm "${root}/dev/shm"
  mount --bind /tmp "${root}/tmp"
  mount --bind "${tree}" "${root}${tree}"
  exec chroot "${root}" /usr/bin/env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 \
    bash -c "cd \"\$0\" && exec \"\$@\"" "${tree}" "$@"' \
  _ "${ROOT}" "${ARCHIVES}" "${TREE}" "${scratch}" "$@" 9>&- || status=$?
exit "${status}"
