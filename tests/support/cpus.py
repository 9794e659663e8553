"""The CPUs a test may run pellucor-cli on, whatever their number and
numbering (taskset -c 4,5 leaves no CPU 0), and the stress tests' lengths
that reach every one of them."""
import os

import budget


def online():
    """The kernel's list format, as /sys gives it: "0-3,8"."""
    with open("/sys/devices/system/cpu/online") as listing:
        text = listing.read().strip()
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


# The CPUs pellucor-cli measures when started from here, in its order.
ALLOWED = sorted(os.sched_getaffinity(0) & online())


def a_few(count=3):
    """The first `count` allowed CPUs: enough for a test of what the program
    says and does beside each CPU, where many CPUs would only repeat it."""
    return ALLOWED[:count]


def taskset(cpus):
    """The prefix that starts a program on `cpus` alone."""
    return ("taskset", "-c", ",".join(map(str, cpus)))


def in_turns(cpus=None, turn_s=1):
    """The options of a stress test one CPU at a time that give each of
    `cpus` (every allowed one unless named) two turns of `turn_s` (longer
    in a slower build): on a busy machine one unit of work can run far past
    its turn, and a CPU the test never reached fails it."""
    turn = budget.seconds(turn_s)
    return ("--stress", f"{2 * turn * max(2, len(ALLOWED if cpus is None else cpus))}s", "--cycle", str(turn))
