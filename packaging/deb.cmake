# CPack settings for the Debian package; include(CPack) stays the last line
# so that it sees every setting above it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellucor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pellucor authors")
set(CPACK_PACKAGE_CONTACT "${PELLUCOR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "processor benchmark on x87 extended-precision arithmetic")
set(CPACK_PACKAGE_DESCRIPTION
"Pellucor runs a fixed numerical workload ten times and shows the mean run
time in milliseconds: the smaller the number, the faster the processor.
Every run fills a 300 x 300 matrix, passes every element through a chain
of x87 extended-precision operations and sorts every row; its result is
checked bit for bit, so a processor that computes wrongly is caught
instead of given a score.

The package holds the benchmark window (pellucor), which also shows a
table of scores measured on other processors, and the console runner
(pellucor-cli): per-core and all-core scores, a stability test that
checks every run, a report of what distorts a score, and a history of
saved results, as text or JSON.")

# A package is for installing: binaries without symbols, and directories
# that do not depend on the umask of whoever ran cpack.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELLUCOR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The workload needs an x87 unit, so the package is built for the machine's
# own (x86) architecture, which CPack asks dpkg for.

# dpkg-shlibdeps derives the library packages (Qt, libstdc++, libc) from the
# binaries, with the versions they were linked against. Qt's xcb platform
# plugin ships in libqt6gui6, which that brings in, and the window embeds
# its font, so no other package needs naming by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The chart library that pages inline when they are written, used where
# Debian keeps it rather than copied in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-chart.js")
# Qt's own buttons and dialogs in the window's Russian.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")

# `make package_source` packs the source tree, but not builds or git's store.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/[.]git/" "/__pycache__/")

include(CPack)
