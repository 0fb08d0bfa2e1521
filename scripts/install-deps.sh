#!/usr/bin/env bash
# Installs the Debian 12 packages Quillfen needs to build, test and run, when missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libsqlite3-dev
    qtkeychain-qt6-dev # account passwords in the desktop's secret store
    radicale openssl   # the CardDAV server the sync tests talk to, and its test certificates
    xandikos           # a second CardDAV server of the sync tests
    php-cli php-sabre-dav php-sqlite3 # a SabreDAV server of the sync tests, run by php -S
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core fontconfig
    fonts-urw-base35 # Nimbus Sans, narrow enough for the layouts of the windows
    python3-vobject # reads the vCard files that the tests export
    python3-gi gir1.2-ebookcontacts-1.2 # GNOME's vCard reader, a second judge of them
    khard           # lists the contacts of a folder of exported vCard files
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
