#!/usr/bin/env bash
# Checks an installed package on the X display in DISPLAY, as a user would meet it: the menu
# entry's command starts the program, its window comes up and is viewable, and SIGTERM ends it
# with status 0 and its settings stored in the user's folder.
#   check_installed.sh APP_ID
set -uo pipefail
ID="$1"
entry="/usr/share/applications/${ID}.desktop"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

dpkg-query -W -f='${Status}' plouzavel 2>/dev/null | grep -q "install ok installed" ||
  { echo "FAIL: the package plouzavel is not installed"; exit 1; }
[ -f "${entry}" ] || { echo "FAIL: no ${entry}"; exit 1; }
for file in /usr/share/doc/plouzavel/copyright /usr/share/man/man6/plouzavel.6.gz; do
  [ -f "${file}" ] || fail "no ${file}"
done
command="$(sed -n 's/^Exec=//p' "${entry}" | sed 's/ *%[a-zA-Z]//g')"
[ -n "${command}" ] || { echo "FAIL: ${entry} has no Exec line"; exit 1; }
[ "$(command -v "${command%% *}")" = /usr/bin/plouzavel ] ||
  fail "the entry's command '${command}' is not /usr/bin/plouzavel"

home="$(mktemp -d)"
trap 'rm -rf "${home}"' EXIT
# shellcheck disable=SC2086 # the entry's command line, split as a launcher splits it
HOME="${home}" XDG_CONFIG_HOME="${home}/.config" ${command} >"${home}/out.log" 2>&1 &
pid=$!
window="$(timeout 30 xdotool search --sync --onlyvisible --pid "${pid}" --name '^Plouzavel$' 2>/dev/null |
  head -n 1)"
if [ -z "${window}" ]; then
  fail "no viewable window 'Plouzavel' of the installed program within 30 s"
elif ! xwininfo -id "${window}" | grep -q 'Map State: IsViewable'; then
  fail "the window ${window} is not viewable"
else
  echo "window ${window}: $(xwininfo -id "${window}" | grep -E 'Width|Height' | tr -s ' ' | tr '\n' ' ')"
fi
kill -TERM "${pid}" 2>/dev/null
status=0
wait "${pid}" || status=$?
[ "${status}" -eq 0 ] || fail "the program ended with status ${status} on SIGTERM"
[ -f "${home}/.config/plouzavel/user.reg" ] || fail "no settings stored at the end"
if [ "${failures}" -ne 0 ]; then
  echo "its output:"; cat "${home}/out.log"
  exit 1
fi
echo "the installed program shows its window and ends cleanly"
