# Debian packages, sourced by run.sh and test.sh.
# shellcheck disable=SC2034
build_packages=(g++ cmake make pkg-config libbenchmark-dev)
test_packages=(libgtest-dev python3)
