#!/usr/bin/env bash
# Checks an installed tree of Plouzavel: a staged install or an unpacked Debian package.
#   check_tree.sh ROOT PREFIX APP_ID VERSION "ICON SIZES" [MANUAL]
# ROOT is the folder that stands for /, PREFIX the install prefix inside it (/usr); MANUAL is
# the manual page's file name, plouzavel.6 unless given (the package compresses it).
# Every file the install must hold is there and nothing else is; the desktop entry and the
# metadata pass their validators and agree with each other; the manual page renders without
# warnings; the icon parses and its renderings have their sizes; the program, started without
# a display, ends at once with status 1.
set -uo pipefail
ROOT="$1"; PREFIX="$2"; ID="$3"; VERSION="$4"; SIZES="$5"; MANUAL="${6:-plouzavel.6}"
DIR="${ROOT}${PREFIX}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the files, and no others
expected=(
  bin/plouzavel
  "share/applications/${ID}.desktop"
  "share/metainfo/${ID}.metainfo.xml"
  "share/man/man6/${MANUAL}"
  "share/icons/hicolor/scalable/apps/${ID}.svg"
  share/plouzavel/kwin/pointer.js
  share/doc/plouzavel/copyright
)
EXTENSION="share/gnome-shell/extensions/plouzavel@plouzavel.github.io"
for file in metadata.json extension.js pointerSource.js; do
  expected+=("${EXTENSION}/${file}")
done
for size in ${SIZES}; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/${ID}.png")
done
for file in "${expected[@]}"; do
  [ -f "${DIR}/${file}" ] && [ -s "${DIR}/${file}" ] || fail "missing or empty: ${PREFIX}/${file}"
done
[ -x "${DIR}/bin/plouzavel" ] || fail "${PREFIX}/bin/plouzavel is not executable"
extra="$(cd "${DIR}" && find . -type f -o -type l | sed 's|^\./||' | sort \
  | grep -vxF -f <(printf '%s\n' "${expected[@]}") \
  | grep -v '^share/doc/plouzavel/')"
[ -z "${extra}" ] || fail "files that the install should not hold:"$'\n'"${extra}"

# --- GNOME Shell extension: its metadata names its folder, and the entry file is in the form
# of the shells the metadata lists (an ES module from 45 on, init() before)
metadata="${DIR}/${EXTENSION}/metadata.json"
if [ -f "${metadata}" ]; then
  grep -qF '"uuid": "plouzavel@plouzavel.github.io"' "${metadata}" || fail "the extension's uuid is not its folder's name"
  versions="$(sed -n 's/.*"shell-version": \[\(.*\)\].*/\1/p' "${metadata}" | tr -d '" ')"
  [ -n "${versions}" ] || fail "the extension's metadata lists no shell version"
  entry="${DIR}/${EXTENSION}/extension.js"
  if [ "${versions%%,*}" -ge 45 ] 2>/dev/null; then
    grep -q '^export default class' "${entry}" || fail "extension.js is no ES module for GNOME ${versions}"
    grep -q '^export {PointerSource};' "${DIR}/${EXTENSION}/pointerSource.js" || fail "pointerSource.js exports nothing"
  else
    grep -q '^function init()' "${entry}" || fail "extension.js has no init() for GNOME ${versions}"
    ! grep -q '^export' "${DIR}/${EXTENSION}/pointerSource.js" || fail "pointerSource.js is a module for GNOME ${versions}"
  fi
fi

# --- desktop entry
desktop="${DIR}/share/applications/${ID}.desktop"
if [ -f "${desktop}" ]; then
  out="$(desktop-file-validate "${desktop}" 2>&1)" || fail "desktop-file-validate rejects the entry"
  [ -z "${out}" ] || fail "desktop-file-validate complains:"$'\n'"${out}"
  key() { sed -n "s/^$1=//p" "${desktop}"; }
  [ "$(key Exec)" = plouzavel ] || fail "Exec is '$(key Exec)', not plouzavel"
  [ "$(key Icon)" = "${ID}" ] || fail "Icon is '$(key Icon)', not ${ID}"
  [ "$(key Name)" = Plouzavel ] || fail "Name is '$(key Name)'"
  [ "$(key StartupNotify)" = false ] || fail "StartupNotify is not false"
  [ -n "$(key Comment)" ] && [ -n "$(key Keywords)" ] || fail "Comment or Keywords missing"
  [[ "$(key Categories)" == *Amusement\;* ]] || fail "Categories lack Amusement"
fi

# --- AppStream metadata
metainfo="${DIR}/share/metainfo/${ID}.metainfo.xml"
if [ -f "${metainfo}" ]; then
  out="$(appstreamcli validate --no-net --no-color "${metainfo}" 2>&1)" \
    || fail "appstreamcli rejects the metadata:"$'\n'"${out}"
  grep -qF "<id>${ID}</id>" "${metainfo}" || fail "metadata id is not ${ID}"
  grep -qF "<launchable type=\"desktop-id\">${ID}.desktop</launchable>" "${metainfo}" \
    || fail "metadata does not launch ${ID}.desktop"
  grep -qE "<release version=\"${VERSION//./\\.}\" date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"" "${metainfo}" \
    || fail "metadata has no release ${VERSION} with a date"
  grep -qF '<metadata_license>CC0-1.0</metadata_license>' "${metainfo}" \
    || fail "the metadata's own license is not CC0-1.0"
  grep -qF '<project_license>MIT</project_license>' "${metainfo}" \
    || fail "the metadata does not give the project's license as MIT"
  for tag in metadata_license project_license name summary description developer_name content_rating; do
    grep -q "<${tag}[ >/]" "${metainfo}" || fail "metadata lacks <${tag}>"
  done
fi

# --- copyright: Debian's machine-readable format, MIT for the whole, CC0-1.0 for the metadata,
# and a changelog beside it (compressed in the package)
copyright="${DIR}/share/doc/plouzavel/copyright"
if [ -f "${copyright}" ]; then
  [ "$(head -n 1 "${copyright}")" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
    || fail "the copyright file does not begin with the format's Format line"
  for line in "Files: *" "Copyright: 2026 The Plouzavel authors" "License: MIT" "License: CC0-1.0" \
      " Permission is hereby granted, free of charge, to any person obtaining a copy"; do
    grep -qxF "${line}" "${copyright}" || fail "the copyright file lacks the line '${line}'"
  done
fi
ls "${DIR}"/share/doc/plouzavel/changelog* >/dev/null 2>&1 || fail "no changelog in ${PREFIX}/share/doc/plouzavel"

# --- manual page: renders through man and groff without a warning, names the version and
# holds the sections a reader looks for
page="${DIR}/share/man/man6/${MANUAL}"
if [ -f "${page}" ]; then
  err="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "${page}" 2>&1 >/dev/null)"
  [ -z "${err}" ] || fail "man -l warns:"$'\n'"${err}"
  err="$(zcat -f "${page}" | LC_ALL=C.UTF-8 groff -ww -z -k -man -Tutf8 2>&1)"
  [ -z "${err}" ] || fail "groff -ww warns:"$'\n'"${err}"
  text="$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "${page}" 2>/dev/null)"
  grep -qF "Plouzavel ${VERSION}" <<<"${text}" || fail "the manual page does not show version ${VERSION}"
  for heading in NAME SYNOPSIS DESCRIPTION OPTIONS MOUSE MENU FILES "EXIT STATUS" WAYLAND; do
    grep -qx "${heading}" <<<"${text}" || fail "the manual page has no ${heading} section"
  done
  grep -qF "${ID}.desktop" <<<"${text}" || fail "the manual page does not name the desktop entry"
fi

# --- icon: the SVG is well-formed, a square <svg>, and renders; each PNG has its size
svg="${DIR}/share/icons/hicolor/scalable/apps/${ID}.svg"
if [ -f "${svg}" ]; then
  out="$(xmllint --noout "${svg}" 2>&1)" || fail "the SVG does not parse:"$'\n'"${out}"
  root="$(xmllint --xpath 'name(/*)' "${svg}" 2>/dev/null)"
  [ "${root}" = svg ] || fail "the SVG's root element is '${root}'"
  viewbox="$(xmllint --xpath 'string(/*/@viewBox)' "${svg}" 2>/dev/null)"
  read -r _ _ vbw vbh <<<"${viewbox}"
  [ -n "${vbw:-}" ] && [ "${vbw}" = "${vbh:-}" ] || fail "the SVG's viewBox '${viewbox}' is not square"
  rsvg-convert --width=32 --height=32 "${svg}" >/dev/null 2>&1 || fail "rsvg-convert cannot render the SVG"
fi
png_size() {  # width x height from the IHDR chunk
  local b; b=($(od -An -tu1 -j16 -N8 "$1"))
  echo "$(( (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] ))x$(( (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7] ))"
}
for size in ${SIZES}; do
  png="${DIR}/share/icons/hicolor/${size}x${size}/apps/${ID}.png"
  [ -f "${png}" ] || continue
  [ "$(head -c 8 "${png}" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || { fail "${png} is not a PNG"; continue; }
  [ "$(png_size "${png}")" = "${size}x${size}" ] || fail "${png} is $(png_size "${png}"), not ${size}x${size}"
done

# --- the program: without a display it ends at once, with status 1 and one line of why
if [ -x "${DIR}/bin/plouzavel" ]; then
  out="$(env -u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY timeout 20 "${DIR}/bin/plouzavel" 2>&1)"
  status=$?
  [ "${status}" -eq 1 ] || fail "without a display the program ended with status ${status}, not 1"
  grep -q 'DISPLAY' <<<"${out}" || fail "without a display the program did not say why: '${out}'"
fi

if [ "${failures}" -ne 0 ]; then
  echo "${failures} check(s) failed in ${DIR}"
  exit 1
fi
echo "the tree in ${DIR} is complete and valid"
