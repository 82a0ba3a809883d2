#!/usr/bin/env bash
# Checks the Debian package that `cpack -G DEB` made in the build folder: its name, its control
# fields, that Depends names the Qt 6 libraries the program links, and, unpacked, the same tree
# as a staged install with the manual page compressed.
#   check_deb.sh BUILD_DIR APP_ID VERSION "ICON SIZES"
set -uo pipefail
BUILD="$1"; ID="$2"; VERSION="$3"; SIZES="$4"
arch="$(dpkg --print-architecture)"
deb="${BUILD}/plouzavel_${VERSION}_${arch}.deb"
if [ ! -f "${deb}" ]; then
  echo "FAIL: no ${deb}; make it with: (cd ${BUILD} && cpack -G DEB)"
  exit 1
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
field() { dpkg-deb --field "${deb}" "$1"; }

[ "$(field Package)" = plouzavel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "${VERSION}" ] || fail "Version is '$(field Version)', not ${VERSION}"
[ "$(field Architecture)" = "${arch}" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = x11 ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" == *'<'*@*'>' ]] || fail "Maintainer '$(field Maintainer)' has no address"
description="$(field Description)"
[ "$(wc -l <<<"${description}")" -ge 2 ] || fail "Description has no long text: '${description}'"
long="$(awk 'length > 80' <<<"${description}")"
[ -z "${long}" ] || fail "Description lines longer than 80 characters:"$'\n'"${long}"
depends="$(field Depends)"
# Debian 13 names the libraries rebuilt for its 64-bit time with "t64" after them.
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libxcb1 libc6; do
  grep -qE "(^|, )${lib}(t64)?( |,|$)" <<<"${depends}" || fail "Depends lacks ${lib}: ${depends}"
done

# Owned paths: only under /usr, nothing in /usr/local, /etc, /var or the home folders.
outside="$(dpkg-deb --contents "${deb}" | awk '{print $6}' | grep -vE '^\./(usr(/|$))?$|^\./usr/' )"
[ -z "${outside}" ] || fail "paths outside /usr:"$'\n'"${outside}"

unpacked="$(mktemp -d)"
trap 'rm -rf "${unpacked}"' EXIT
dpkg-deb --extract "${deb}" "${unpacked}"
"$(dirname "$0")/check_tree.sh" "${unpacked}" /usr "${ID}" "${VERSION}" "${SIZES}" plouzavel.6.gz \
  || failures=$((failures + 1))
# Stripped: the package carries no debugging sections.
if readelf -S "${unpacked}/usr/bin/plouzavel" 2>/dev/null | grep -q '\.debug_info'; then
  fail "the packaged program is not stripped"
fi

[ -f "${unpacked}/usr/share/doc/plouzavel/changelog.gz" ] ||
  fail "no /usr/share/doc/plouzavel/changelog.gz"

# lintian: no error, and no warning but those the README explains (section "Install"): the
# package is built by cpack from an upstream tree, not by Debian's tools from a source package.
explained=(
)
if command -v lintian >/dev/null; then
  report="$(lintian --tag-display-limit 0 --fail-on none "${deb}" 2>&1)"
  unexplained="$(grep -E '^[EW]: ' <<<"${report}" |
    grep -vE ": ($(IFS='|'; echo "${explained[*]:-^$}"))( |$)" || true)"
  [ -z "${unexplained}" ] || fail "lintian reports what the README does not explain:"$'\n'"${unexplained}"
  echo "lintian $(lintian --version | awk '{print $2}'):"
  grep -E '^[EWIP]: ' <<<"${report}" || echo "  nothing to report"
else
  fail "lintian is not installed"
fi

if [ "${failures}" -ne 0 ]; then
  echo "${failures} check(s) failed for ${deb}"
  exit 1
fi
echo "${deb} is complete: Depends: ${depends}"
