#!/usr/bin/env bash
# Runs a Qt test the way a screen reader finds the program: on a private X server (the xcb
# platform, whose accessibility reaches the accessibility bus; the offscreen platform has none,
# so Qt never counts as active there) with the accessibility bus running.
#   widgets/tests/accessible.sh TEST [ARGS...]
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
scripts=$(dirname "$0")/../../scripts
source "$scripts/xsession.sh"
source "$scripts/a11ysession.sh"
QT_QPA_PLATFORM=xcb "$@"
