#!/usr/bin/env bash
# Installs what is missing, builds, registers a default address book for this user when
# none is registered, and starts Quillfen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build

# The default address book: a file under the user's data folder, created by the
# library when it is first opened. A default already registered is never changed.
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
book=$data_home/quillfen/Contacts.wab
mkdir -p "$(dirname "$book")"
build/bin/quillfen-reg set-if-absent user "Software\Microsoft\Wab\WAB4\Wab File Name" "" sz "$book"

exec build/bin/quillfen
