#!/usr/bin/env bash
# Stages the install of a build folder with DESTDIR under /usr and checks the tree.
#   check_staged.sh BUILD_DIR APP_ID VERSION "ICON SIZES"
set -euo pipefail
BUILD="$1"; shift
stage="$(mktemp -d)"
trap 'rm -rf "${stage}"' EXIT
DESTDIR="${stage}" "${CMAKE:-cmake}" --install "${BUILD}" --prefix /usr >/dev/null
"$(dirname "$0")/check_tree.sh" "${stage}" /usr "$@"
