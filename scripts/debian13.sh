#!/usr/bin/env bash
# Runs a command as root inside a Debian 13 (trixie) root, in this project tree:
#   scripts/debian13.sh COMMAND ARGS...       e.g. scripts/debian13.sh scripts/test.sh
# The root is made once with debootstrap and kept in PLZ_DEBIAN13_ROOT
# (/var/cache/plouzavel-test/debian13 by default), outside any clone, so that later runs and
# other clones reuse it. It holds the packages scripts/packages.sh names plus those of the
# session types below; when either list changes, the next run installs what is missing.
# Each run mounts /proc, /dev (with /dev/pts and /dev/shm), /sys, /tmp (the X servers' sockets
# and lock files, so that display numbers never clash with the host's) and this tree at its own
# path, in a mount namespace of its own: the mounts are the run's alone and vanish with it,
# whatever way it ends, so that several runs at once do not disturb each other.
#   PLZ_DEBIAN13_MIRROR   the Debian mirror (the one this machine's apt uses by default)
set -euo pipefail

# The session types the root runs, each with the packages it needs beyond the project's lists,
# installed without what they recommend. One more session type is one more line.
SESSION_PACKAGES=(
  openbox dbus                                  # X11 under openbox (the tests' default)
  kwin-x11 kwin-style-breeze                    # X11 under KWin 6
  kwin-wayland xwayland qt6-wayland             # Plasma's Wayland session, nested or virtual
  gnome-shell gjs xwayland                      # GNOME's Wayland session, headless
)

TREE="$(cd "$(dirname "$0")/.." && pwd -P)"
ROOT="${PLZ_DEBIAN13_ROOT:-/var/cache/plouzavel-test/debian13}"
SUITE=trixie

SCRATCH=""
if [ "${1:-}" = "--scratch" ]; then
  SCRATCH=1
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--scratch] COMMAND ARGS...   (runs COMMAND as root in ${TREE} inside ${ROOT})" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env "$0" "$@"
fi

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
mkdir -p "$(dirname "${ROOT}")"
exec 9>"${ROOT}.lock"
flock -s 9
[ -f "${ROOT}/.plouzavel-root-complete" ] || { flock -u 9; flock -x 9; }

in_root() {  # command...: runs in the root with /proc, /dev and /sys, without the tree
  unshare -m --propagation private -- bash -c '
    root="$1"; shift
    mount -t proc proc "${root}/proc"
    mount --bind /dev "${root}/dev"
    mount --bind /dev/pts "${root}/dev/pts"
    mount -t sysfs sysfs "${root}/sys" 2>/dev/null || mount --rbind /sys "${root}/sys"
    exec chroot "${root}" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"' _ "${ROOT}" "$@"
}

if [ ! -f "${ROOT}/.plouzavel-root-complete" ]; then
  "$(dirname "$0")/deps.sh" --no-install-recommends debootstrap
  mirror="${PLZ_DEBIAN13_MIRROR:-$(default_mirror)}"
  echo "=== making the Debian 13 root in ${ROOT} from ${mirror}"
  # Only a root this script began is ever removed.
  if [ -e "${ROOT}" ] && [ ! -f "${ROOT}.partial" ]; then
    rmdir "${ROOT}" 2>/dev/null || { echo "${ROOT} exists and is no Debian 13 root made here"; exit 1; }
  fi
  touch "${ROOT}.partial"
  rm -rf "${ROOT}"
  mkdir -p "${ROOT}"
  debootstrap --variant=minbase "${SUITE}" "${ROOT}" "${mirror}" >"${ROOT}.debootstrap.log" 2>&1 || {
    tail -n 30 "${ROOT}.debootstrap.log"; echo "debootstrap failed"; exit 1; }
  security="${mirror%/debian/}"; security="${security%/debian}/debian-security"
  cat >"${ROOT}/etc/apt/sources.list" <<EOF
deb ${mirror} ${SUITE} main
deb ${mirror} ${SUITE}-updates main
deb ${security} ${SUITE}-security main
EOF
  # No service starts inside the root while packages install.
  printf '#!/bin/sh\nexit 101\n' >"${ROOT}/usr/sbin/policy-rc.d"
  chmod +x "${ROOT}/usr/sbin/policy-rc.d"
  cp /etc/resolv.conf "${ROOT}/etc/resolv.conf" 2>/dev/null || true
  touch "${ROOT}/.plouzavel-root-complete"
  rm -f "${ROOT}.partial"
fi

flock -s 9

# The packages: the project's lists as this tree names them, then the session types'. A stamp
# per set of lists keeps a second run from asking apt again.
# shellcheck source=packages.sh
source "$(dirname "$0")/packages.sh"
lists="$(printf '%s\n' "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" -- "${WM_PACKAGES[@]}" \
  -- "${SESSION_PACKAGES[@]}" | sha256sum | cut -c1-16)"
stamp="${ROOT}/var/lib/plouzavel-packages/${lists}"
[ -f "${stamp}" ] || { exec 8>"${ROOT}.install.lock"; flock -x 8; }
if [ ! -f "${stamp}" ]; then
  echo "=== installing the project's packages in the Debian 13 root (log: ${ROOT}.apt.log)"
  cp /etc/resolv.conf "${ROOT}/etc/resolv.conf" 2>/dev/null || true
  {
    in_root apt-get update -qq &&
      in_root apt-get install -y -q "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" &&
      in_root apt-get install -y -q --no-install-recommends "${WM_PACKAGES[@]}" "${SESSION_PACKAGES[@]}" &&
      in_root apt-get clean
  } >"${ROOT}.apt.log" 2>&1 || { tail -n 30 "${ROOT}.apt.log"; echo "package install failed"; exit 1; }
  mkdir -p "$(dirname "${stamp}")"
  touch "${stamp}"
fi
exec 8>&-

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
status=0
unshare -m --propagation private -- bash -c '
  set -e
  root="$1" tree="$2" scratch="$3"; shift 3
  if [ -n "${scratch}" ]; then
    mount -t overlay overlay \
      -o "lowerdir=${root},upperdir=${scratch}/upper,workdir=${scratch}/work" "${scratch}/merged"
    root="${scratch}/merged"
  fi
  mount -t proc proc "${root}/proc"
  mount --bind /dev "${root}/dev"
  mount --bind /dev/pts "${root}/dev/pts"
  mount --bind /dev/shm "${root}/dev/shm"
  mount -t sysfs sysfs "${root}/sys" 2>/dev/null || mount --rbind /sys "${root}/sys"
  mount --bind /tmp "${root}/tmp"
  mount --bind "${tree}" "${root}${tree}"
  exec chroot "${root}" /usr/bin/env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    bash -c "cd \"\$0\" && exec \"\$@\"" "${tree}" "$@"' _ "${ROOT}" "${TREE}" "${scratch}" "$@" 9>&- || status=$?
exit "${status}"
