#!/usr/bin/env bash
# Installs whatever is missing of the named groups of Debian packages
# (scripts/packages.sh: build, gui, package, test, benchmark, e2e, packaging_check),
# through sudo when not root; does nothing when all are present.
#
#   scripts/ensure-packages.sh build gui package
set -euo pipefail
source "$(dirname "$0")/packages.sh"

wanted=()
for group in "$@"; do
    list="${group}_packages[@]"
    if ! declare -p "${group}_packages" >/dev/null 2>&1; then
        echo "ensure-packages.sh: no package group '$group' (see scripts/packages.sh)" >&2
        exit 2
    fi
    wanted+=("${!list}")
done

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "Pellucor needs these Debian packages: ${missing[*]}; install them as root (sudo is not available)." >&2
    exit 1
fi

# apt's own lines (one per download, unpacking and set-up) show that a long
# first install on a fresh system is moving.
echo "Installing ${#missing[@]} Debian packages and what they need: ${missing[*]}"
echo "On a fresh system this takes a minute or two."
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
echo "Debian packages installed."
