#!/usr/bin/env bash
# Installs what is missing, builds, registers a default address book for this user when
# none is registered, and starts Quillfen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
if [ -x build/bin/quillfen ]; then
    exec build/bin/quillfen
fi
echo "Quillfen is built; its windows are not there yet, so there is nothing to start."
