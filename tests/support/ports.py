"""A port on 127.0.0.1 that nothing listens on, for a server that a test
starts of its own: the kernel picks it, so that tests running side by side
do not meet on one fixed port. It is free when asked for; the server that
binds it later may, rarely, find it taken."""
import socket


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
