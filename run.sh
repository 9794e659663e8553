#!/usr/bin/env bash
# Installs what is missing, builds a Release build and runs Pellucor.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/ensure-packages.sh "${build_packages[@]}" "${gui_packages[@]}"
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/app/pellucor-cli "$@"
