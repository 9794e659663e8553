# The Debian packages that each kind of work needs, by group; sourced by
# ensure-packages.sh.
# shellcheck disable=SC2034
build_packages=(g++ cmake make pkg-config libbenchmark-dev
    libcli11-dev nlohmann-json3-dev libfmt-dev libhwloc-dev libxxhash-dev libzstd-dev
    libsqlite3-dev libsqlitecpp-dev libssl-dev libpq-dev libpqxx-dev libcurl4-openssl-dev
    libjs-chart.js gettext libboost-dev libboost-locale-dev)
# The window, its embedded bitmap font and the 16-pixel face derived from it.
gui_packages=(qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n libgl-dev fonts-wine
    python3 python3-fonttools)
# What cpack needs to make the .deb: dpkg-shlibdeps and file.
package_packages=(dpkg-dev file)
# locales: the sources from which the language tests make a Russian locale;
# nettle-dev: another library's SHA-256 and AES-GCM, which derive the
# answers of the kernels that run OpenSSL's.
test_packages=(libgtest-dev nettle-dev locales python3 python3-jsonschema python3-scipy valgrind binutils prometheus postgresql clang-format
    slurmd slurmctld slurm-client munge chromium tmux qemu-user curl)
# benchmarks/memory_bandwidth.sh sets the memory kernel beside mbw;
# benchmarks/server_bench.py loads the results service with wrk.
benchmark_packages=(mbw wrk)
# The window tests read tooltips as an assistive tool does, over AT-SPI.
e2e_packages=(xvfb xdotool imagemagick python3 dbus-daemon at-spi2-core libglib2.0-bin)
packaging_check_packages=(dpkg-dev file desktop-file-utils appstream lintian man-db binutils gzip systemd)
