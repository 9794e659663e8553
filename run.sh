#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts Pellucor: the
# window where there is a display, the console runner where there is none.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh build gui
echo "Configuring and building (build/release)..."
cmake --preset release >/dev/null
cmake --build --preset release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the console benchmark instead."
    exec build/release/cli/pellucor-cli "$@"
fi
exec build/release/app/pellucor "$@"
