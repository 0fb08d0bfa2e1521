#!/usr/bin/env bash
# Installs the Debian 12 packages Quillfen needs to build, test and run, when missing:
# as root directly, otherwise through sudo where there is one. Where they cannot be
# installed it says what to run as root and fails.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libsqlite3-dev
    libicu-dev # the collation that lists display names in the order of the user's language
    qtkeychain-qt6-dev # account passwords in the desktop's secret store
    radicale openssl   # the CardDAV server the sync tests talk to, and its test certificates
    xandikos           # a second CardDAV server of the sync tests
    php-cli php-sabre-dav php-sqlite3 # a SabreDAV server of the sync tests, run by php -S
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core fontconfig
    openbox x11-utils # a window manager, and xprop to read what the main window tells it
    weston qt6-wayland # a Wayland desktop beside it, and Qt's way onto one
    fonts-urw-base35 # Nimbus Sans, narrow enough for the layouts of the windows
    python3-vobject # reads the vCard files that the tests export
    python3-gi gir1.2-ebookcontacts-1.2 # GNOME's vCard reader, a second judge of them
    khard           # lists the contacts of a folder of exported vCard files
    vdirsyncer      # another client of the sync tests' servers, beside khard
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install_command="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"

# What to run by hand, then the failure.
cannot_install() {
    {
        echo "$0: $1"
        echo "Quillfen needs these Debian packages, which are not installed:"
        echo "    ${missing[*]}"
        if [ "$(id -u)" -eq 0 ]; then
            echo "Install them with:"
            echo "    $install_command"
        else
            echo "Install them as root, for example with:"
            echo "    su -c '$install_command'"
        fi
        echo "Then run the command again."
    } >&2
    exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || cannot_install "not root, and there is no sudo to install with."
    as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq || cannot_install "apt-get update failed."
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    cannot_install "apt-get install failed."
