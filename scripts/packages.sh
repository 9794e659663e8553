# Debian packages, sourced by run.sh and test.sh.
# shellcheck disable=SC2034
build_packages=(g++ cmake make pkg-config libbenchmark-dev)
gui_packages=()
test_packages=(libgtest-dev python3)
e2e_packages=()
packaging_packages=()
