"""Two hostile clients against a real pellucor-server on a free loopback port,
and what everyone else sees meanwhile:

- slow connections: 520 from 127.0.0.2, each sending a byte of its request
  every 2 s and opened again when cut, while 127.0.0.1 asks for /healthz and
  the ranking; its statuses and latencies (p50, p99) are printed;
- an address flood: behind --trust-proxy, one forwarded address uploads
  until it is limited, then 100,000 other forwarded addresses upload once
  each, and the first is asked again: it must still be limited.

    benchmarks/hostile_clients_bench.py build/release/app/pellucor-server [SECONDS]"""
import http.client
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from ports import free_port  # noqa: E402

SLOW_CONNECTIONS = 520
OTHER_ADDRESSES = 100_000


def start(binary, *options):
    port = free_port()
    folder = tempfile.mkdtemp(prefix="pellucor-hostile-")
    process = subprocess.Popen([binary, "--listen", f"127.0.0.1:{port}", "--database",
                                os.path.join(folder, "results.db"), *options],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return process, port
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the server did not start")


def hold_slow_connections(port, stop):
    """Keeps SLOW_CONNECTIONS open from 127.0.0.2, a byte every 2 s each."""
    request = b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"y" * 10000 + b"\r\n\r\n"
    selector = selectors.DefaultSelector()
    held = {}

    def open_one():
        try:
            connection = socket.create_connection(("127.0.0.1", port), timeout=2, source_address=("127.0.0.2", 0))
        except OSError:
            return
        connection.setblocking(False)
        held[connection] = 0
        selector.register(connection, selectors.EVENT_READ)

    for _ in range(SLOW_CONNECTIONS):
        open_one()
    while not stop.is_set():
        next_byte = time.monotonic() + 2
        while time.monotonic() < next_byte and not stop.is_set():
            for key, _ in selector.select(timeout=0.1):
                try:
                    key.fileobj.recv(65536)  # a refusal or a close: open another
                except OSError:
                    pass
                selector.unregister(key.fileobj)
                held.pop(key.fileobj, None)
                key.fileobj.close()
                open_one()
        for connection in list(held):
            try:
                connection.send(request[held[connection]:held[connection] + 1])
                held[connection] += 1
            except OSError:
                pass
        while len(held) < SLOW_CONNECTIONS and not stop.is_set():
            open_one()
    for connection in held:
        connection.close()


def ask(port, path):
    started = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        answer.read()
        return answer.status, time.monotonic() - started
    except OSError:
        return 0, time.monotonic() - started
    finally:
        connection.close()


def slow_connections(binary, seconds):
    process, port = start(binary)
    stop = threading.Event()
    holder = threading.Thread(target=hold_slow_connections, args=(port, stop))
    holder.start()
    time.sleep(3)  # every slow connection opened and sending
    statuses, latencies = {}, []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for path in ("/healthz", "/api/v1/processors"):
            status, took = ask(port, path)
            statuses[status] = statuses.get(status, 0) + 1
            latencies.append(took)
    stop.set()
    holder.join()
    process.terminate()
    process.wait()
    latencies.sort()
    print(f"slow connections: {SLOW_CONNECTIONS} from 127.0.0.2; from 127.0.0.1 {len(latencies)} requests, "
          f"statuses {statuses}, p50 {statistics.median(latencies) * 1000:.1f} ms, "
          f"p99 {latencies[int(len(latencies) * 0.99)] * 1000:.1f} ms")


def upload(connection, address):
    connection.request("POST", "/api/v1/results", b"[]",
                       {"Content-Type": "application/json", "X-Forwarded-For": address})
    answer = connection.getresponse()
    answer.read()
    return answer.status


def address_flood(binary):
    process, port = start(binary, "--trust-proxy", "--rate", "2/min")
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    limited = "198.51.100.7"
    first = [upload(connection, limited) for _ in range(3)]
    started = time.monotonic()
    for number in range(OTHER_ADDRESSES):
        upload(connection, f"10.{number >> 16}.{(number >> 8) & 255}.{number & 255}")
    took = time.monotonic() - started
    again = upload(connection, limited)
    connection.close()
    process.terminate()
    process.wait()
    print(f"address flood: the limited address answered {first}; after {OTHER_ADDRESSES} other addresses "
          f"({OTHER_ADDRESSES / took:.0f}/s) it is answered {again} "
          f"({'still limited' if again == 429 else 'NOT LIMITED'})")


if __name__ == "__main__":
    slow_connections(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 20)
    address_flood(sys.argv[1])
