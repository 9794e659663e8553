#!/usr/bin/env bash
# Installs what is missing, builds a Release build with its tests and runs
# the whole suite.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh build gui test e2e packaging_check
echo "Configuring and building (build/release, with the tests)..."
cmake --preset test >/dev/null
cmake --build --preset test
ctest --preset test
