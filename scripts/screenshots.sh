#!/usr/bin/env bash
# Takes the README's screenshots again from the real windows: builds, then runs the
# screenshot tool under Xvfb, writing docs/screenshots/. The sync screenshots need a
# server and are not taken here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build >/dev/null
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/quillfen_screenshots docs/screenshots
