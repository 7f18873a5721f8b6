#!/usr/bin/env python3
"""--http: how soon a cut receipt reaches the page, and what event-stream
clients cost the printer. Prints figures; no pass or fail.

- cut-to-page latency: from the cut byte sent over TCP to the "receipt"
  event read by an event-stream client (median and 99th percentile; the goal
  is a median under 200 ms);
- receipts a second, with no event-stream client and with 50 connected and
  reading (the median of several runs each, alternated; the goal is within
  5 %).

    bench/vprinter/web_latency.py build/release/vprinter/tivren-vprinter [RUNS]
"""
import os
import queue
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CUT = b"\x1dV\x00"
RECEIPT = b"".join(b"Item %02d ................ 1.00\n" % i for i in range(12))


def start(binary, folder):
    proc = subprocess.Popen([binary, "--tcp", "0", "--http", "0", "--out", os.path.join(folder, "out"),
                             "--keep", "50"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=open(os.path.join(folder, "stderr"), "wb"))
    address = proc.stdout.readline().decode().strip()
    url = proc.stdout.readline().decode().strip()
    return proc, address, url


def stop(proc):
    proc.stdin.write(b"quit\n")
    proc.stdin.flush()
    proc.wait(timeout=30)


def tcp(address):
    host, port = address.rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=30)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def open_stream(url):
    host, port = url[len("http://"):].rstrip("/").rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=30)
    sock.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    data = b""
    while b"event: state" not in data:
        data += sock.recv(4096)
    return sock


class Readers:
    """Event-stream clients read by one thread; receipt events of the first
    are put on a queue with their arrival time."""

    def __init__(self, socks):
        self.socks = socks
        self.events = queue.Queue()
        self.selector = selectors.DefaultSelector()
        for i, s in enumerate(socks):
            s.setblocking(False)
            self.selector.register(s, selectors.EVENT_READ, i)
        self.stopped = False
        self.pending = b""
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped:
            for key, _ in self.selector.select(timeout=0.2):
                try:
                    data = key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                if key.data != 0 or not data:
                    continue
                now = time.monotonic()
                self.pending += data
                while b"\n\n" in self.pending:
                    message, self.pending = self.pending.split(b"\n\n", 1)
                    if b"event: receipt\n" in message:
                        self.events.put(now)

    def close(self):
        self.stopped = True
        self.thread.join()
        for s in self.socks:
            s.close()


def latency(binary, count):
    folder = tempfile.mkdtemp(prefix="vprinter-web-")
    proc, address, url = start(binary, folder)
    readers = Readers([open_stream(url)])
    printer = tcp(address)
    figures = []
    for _ in range(count):
        printer.sendall(RECEIPT)
        sent = time.monotonic()
        printer.sendall(CUT)
        arrived = readers.events.get(timeout=30)
        proc.stdout.readline()
        figures.append((arrived - sent) * 1000)
    printer.close()
    readers.close()
    stop(proc)
    shutil.rmtree(folder, ignore_errors=True)
    figures.sort()
    return statistics.median(figures), figures[min(len(figures) - 1, int(len(figures) * 0.99))]


def cpu_seconds(pid):
    """User and system time of a process (all its threads) so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rate(binary, clients, receipts):
    """Receipts a second, and the printer's CPU milliseconds a receipt (the
    HTTP server's thread included), which other load on the machine does not
    change as much."""
    folder = tempfile.mkdtemp(prefix="vprinter-web-")
    proc, address, url = start(binary, folder)
    readers = Readers([open_stream(url) for _ in range(clients)]) if clients else None
    printer = tcp(address)
    job = RECEIPT + CUT
    cpu = cpu_seconds(proc.pid)
    began = time.monotonic()
    printer.sendall(job * receipts)
    for _ in range(receipts):
        proc.stdout.readline()
    elapsed = time.monotonic() - began
    cpu = (cpu_seconds(proc.pid) - cpu) * 1000 / receipts
    printer.close()
    if readers:
        readers.close()
    stop(proc)
    shutil.rmtree(folder, ignore_errors=True)
    return receipts / elapsed, cpu


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    median, p99 = latency(binary, 200)
    print(f"cut-to-page latency over 200 receipts: median {median:.1f} ms, 99th percentile {p99:.1f} ms "
          f"(goal: median < 200 ms)")
    none, fifty = [], []
    for _ in range(runs):
        none.append(rate(binary, 0, 300))
        fifty.append(rate(binary, 50, 300))
    a, b = statistics.median(r for r, _ in none), statistics.median(r for r, _ in fifty)
    ca, cb = statistics.median(c for _, c in none), statistics.median(c for _, c in fifty)
    print(f"receipts a second, median of {runs} runs of 300: {a:.0f} with no event-stream client, "
          f"{b:.0f} with 50 ({(b - a) / a * 100:+.1f} %; goal: within 5 %)")
    print(f"printer CPU a receipt (both threads), median: {ca:.2f} ms with none, {cb:.2f} ms with 50 "
          f"({(cb - ca) / ca * 100:+.1f} %)")
    print("  runs without clients: " + ", ".join(f"{r:.0f}/s {c:.2f} ms" for r, c in none))
    print("  runs with 50 clients: " + ", ".join(f"{r:.0f}/s {c:.2f} ms" for r, c in fifty))


main()
