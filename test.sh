#!/usr/bin/env bash
# Installs what is missing, builds a Release build and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/ensure-packages.sh "${build_packages[@]}" "${gui_packages[@]}" \
    "${test_packages[@]}" "${e2e_packages[@]}" "${packaging_packages[@]}"
cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release
