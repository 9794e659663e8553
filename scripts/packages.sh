# Debian packages, sourced by run.sh and test.sh.
# shellcheck disable=SC2034
build_packages=(g++ cmake make pkg-config libbenchmark-dev)
gui_packages=(qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev fonts-wine)
test_packages=(libgtest-dev python3)
e2e_packages=(xvfb xdotool imagemagick python3)
packaging_packages=(dpkg-dev desktop-file-utils appstream lintian file man-db binutils gzip)
