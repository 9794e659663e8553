"""How long a test gives pellucor-cli to do something that takes time, such
as reaching a run of a stress test: a build under the sanitizers runs
several times slower, and its preset says how much in
PELLUCOR_TEST_TIME_SCALE."""
import math
import os

SCALE = float(os.environ.get("PELLUCOR_TEST_TIME_SCALE") or 1)
# Built with AddressSanitizer, a program reserves terabytes of address space
# for its shadow memory at start: no limit on address space lets it start.
UNDER_ADDRESS_SANITIZER = bool(os.environ.get("PELLUCOR_TESTS_UNDER_ASAN"))


def seconds(release_s):
    """The whole seconds that `release_s` of a release build take here."""
    return math.ceil(release_s * SCALE)
