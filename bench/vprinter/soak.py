#!/usr/bin/env python3
"""Soak of tivren-vprinter as it runs all day: figures from one run.

Two printers, one on a pseudo-terminal and one on TCP, share one --out
folder. Clients open, write jobs in pieces with pauses, leave status replies
unread, vanish in the middle of a command (TCP) and reconnect; a silent TCP
client sits on the port until the idle timeout drops it. Each job is one of a
few receipts whose PNG is rendered first with --input; afterwards every
receipt on disk must be byte-equal to its job's reference, every one listed
once on standard output, as many of each as were sent. Prints the receipts,
the resident memory of each printer after warm-up and at the end, and the CPU
ticks and wake-ups of each printer while idle.

Then a crowd, once without and once with --baud: 100 TCP clients connect at
once to a printer of their own, each sends its own receipt in pieces, asks
DLE EOT 1 (status) and GS I 1 (model ID) and waits for both replies before it
closes; every tenth also sends GS r 1 and leaves without reading. Every
receipt must print once and match its client's reference, every client must
get exactly its own replies and then the printer's close, never a reset.
Prints clients, receipts, errors, the status reply's latency (p50/p99), the
printer's peak memory and its most open descriptors.

Every check, in the workers too, is counted and reaches the result; exits 1
when one failed.

    bench/vprinter/soak.py build/release/vprinter/tivren-vprinter [JOBS]
"""
import collections
import hashlib
import os
import random
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

CUT = b"\x1dV\x00"
STATUS = b"\x10\x04\x01"
MODEL_ID = b"\x1dI\x01"
PAPER_SENSOR = b"\x1dr\x01"
NUMBER_RECORD = ".receipt-number"


class Failures:
    """Checks that failed, from any thread; each is reported at the end."""

    def __init__(self):
        self.lock = threading.Lock()
        self.items = []

    def add(self, text):
        with self.lock:
            self.items.append(text)

    def guard(self, name, target, *args):
        """Runs target in a thread; whatever it raises is a failure named for it."""
        def run():
            try:
                target(*args)
            except Exception as error:  # noqa: BLE001 - every error is a reported failure
                self.add(f"{name}: {type(error).__name__}: {error}")
        return threading.Thread(target=run)


def raster(width_bytes, rows, seed):
    data = bytes((i * 37 + seed) & 0xFF for i in range(width_bytes * rows))
    return b"\x1dv0\x00" + bytes([width_bytes, 0, rows & 0xFF, rows >> 8]) + data


def templates():
    jobs = []
    for k in range(6):
        job = b"\x1b@" + b"JOB %d\n" % k + raster(8 + 4 * k, 40 + 10 * k, k) + b"\nTOTAL %d.00\n" % (k * 7)
        jobs.append(job + CUT)
    return jobs


def pieces(job, rng):
    cuts = sorted(rng.sample(range(1, len(job) - 1), rng.randint(0, 3)))
    return [job[a:b] for a, b in zip([0, *cuts], [*cuts, len(job)])]


def reference(binary, jobs, folder):
    digests = []
    for k, job in enumerate(jobs):
        path = os.path.join(folder, "job%d.bin" % k)
        with open(path, "wb") as f:
            f.write(job)
        out = os.path.join(folder, "ref%d" % k)
        lines = subprocess.run([binary, "--input", path, "--out", out], stdout=subprocess.PIPE,
                               check=True).stdout.split()
        assert len(lines) == 1, lines
        digests.append(hashlib.sha256(open(lines[0], "rb").read()).hexdigest())
    return digests


class Printer:
    def __init__(self, binary, args, out, errors):
        self.proc = subprocess.Popen([binary, *args, "--out", out], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=open(errors, "wb"))
        self.address = self.proc.stdout.readline().decode().strip()
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.decode().strip())

    def status(self):
        fields = {}
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        with open("/proc/%d/stat" % self.proc.pid) as f:
            parts = f.read().rsplit(")", 1)[1].split()
        ticks = int(parts[11]) + int(parts[12])
        return int(fields["VmRSS"].split()[0]), ticks, int(fields["voluntary_ctxt_switches"]) + int(
            fields["nonvoluntary_ctxt_switches"])

    def stop(self):
        self.proc.terminate()
        code = self.proc.wait(30)
        self.reader.join(10)
        return code


def tcp_client(address, jobs, count, sent, rng, lock, failures):
    host, port = address.rsplit(":", 1)
    for n in range(count):
        k = rng.randrange(len(jobs))
        with socket.create_connection((host, int(port)), timeout=60) as sock:
            if n % 10 == 3:
                # Vanishes in the middle of an image: the connection's half command is dropped.
                sock.sendall(raster(8, 40, 1)[:100])
                continue
            for piece in pieces(jobs[k], rng):
                sock.sendall(piece)
                if rng.random() < 0.3:
                    time.sleep(rng.random() * 0.003)
            if n % 7 == 0:
                sock.sendall(STATUS)
                if n % 14 == 0:
                    reply = sock.recv(1)
                    if reply != b"\x12":
                        failures.add(f"tcp client: status reply {reply!r}, not b'\\x12'")
        with lock:
            sent[k] += 1


def silent_client(address, seconds):
    host, port = address.rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=60) as sock:
        sock.settimeout(seconds)
        try:
            sock.recv(1)  # the printer closes it
        except socket.timeout:
            pass


def pty_client(path, jobs, count, sent, rng):
    for n in range(count):
        k = rng.randrange(len(jobs))
        for i, piece in enumerate(pieces(jobs[k], rng)):
            # One open for each piece: the line runs on across them.
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
            if i == 0:
                tty.setraw(fd)
                # A clean start, as the library makes one: replies left by the last host go.
                termios.tcflush(fd, termios.TCIFLUSH)
            if n % 5 == 0 and i == 0:
                os.write(fd, STATUS)  # between jobs, and left unread
            view = memoryview(piece)
            while view:
                view = view[os.write(fd, view):]
            os.close(fd)
            if rng.random() < 0.3:
                time.sleep(rng.random() * 0.01)
        sent[k] += 1


CROWD = 100


def crowd_receipt(i):
    return (b"\x1b@CLIENT %03d OF THE CROWD\n" % i + raster(8, 24, i) + b"\nTOTAL %d.%02d\n" % (i, i % 100)
            + CUT)


def crowd_client(i, address, start, results, failures):
    """One POS client of the crowd; what it saw goes into results[i]."""
    host, port = address.rsplit(":", 1)
    receipt = crowd_receipt(i)
    departs = i % 10 == 9
    start.wait()
    with socket.create_connection((host, int(port)), timeout=120) as sock:
        quarter = len(receipt) // 4
        for k in range(4):
            sock.sendall(receipt[k * quarter:(k + 1) * quarter if k < 3 else len(receipt)])
            time.sleep(0.01)
        if departs:
            # Asks and leaves: its reply is nobody's.
            sock.sendall(PAPER_SENSOR)
            results[i] = {"departed": True}
            return
        asked = time.monotonic()
        sock.sendall(STATUS)
        status = sock.recv(1)
        latency = time.monotonic() - asked
        sock.sendall(MODEL_ID)
        model = sock.recv(1)
        sock.shutdown(socket.SHUT_WR)
        rest = b""
        while True:
            chunk = sock.recv(256)
            if not chunk:
                break
            rest += chunk
    results[i] = {"departed": False, "replies": status + model + rest, "latency": latency}


class Sampler:
    """Peak open descriptors of a process, sampled while it serves."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.wait(0.01):
            try:
                self.peak = max(self.peak, len(os.listdir("/proc/%d/fd" % self.pid)))
            except OSError:
                return

    def stop(self):
        self.done.set()
        self.thread.join(5)
        return self.peak


def peak_memory(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def crowd(binary, folder, baud, failures):
    """CROWD clients at once on one TCP printer; checks and prints its figures."""
    name = "crowd" + (f" --baud {baud}" if baud else "")
    work = os.path.join(folder, "crowd-%s" % (baud or "unpaced"))
    os.makedirs(work)
    stream = os.path.join(work, "all.bin")
    with open(stream, "wb") as f:
        for i in range(CROWD):
            f.write(crowd_receipt(i))
    lines = subprocess.run([binary, "--input", stream, "--out", os.path.join(work, "ref")], stdout=subprocess.PIPE,
                           check=True).stdout.split()
    if len(lines) != CROWD:
        failures.add(f"{name}: {len(lines)} references rendered, not {CROWD}")
        return
    owner = {hashlib.sha256(open(line, "rb").read()).hexdigest(): i for i, line in enumerate(lines)}
    args = ["--tcp", "0", "--idle-timeout", "0"] + (["--baud", str(baud)] if baud else [])
    printer = Printer(binary, args, os.path.join(work, "out"), os.path.join(work, "err"))
    sampler = Sampler(printer.proc.pid)
    results = [None] * CROWD
    start = threading.Event()
    threads = [failures.guard(f"{name} client {i}", crowd_client, i, printer.address, start, results, failures)
               for i in range(CROWD)]
    began = time.monotonic()
    for t in threads:
        t.start()
    start.set()
    for t in threads:
        t.join(300)
    deadline = time.monotonic() + 60
    while len(printer.lines) < CROWD and time.monotonic() < deadline:
        time.sleep(0.05)
    elapsed = time.monotonic() - began
    descriptors = sampler.stop()
    memory = peak_memory(printer.proc.pid)
    code = printer.stop()

    errors = 0
    latencies = []
    expected_replies = b"\x12" + bytes([0x20])
    for i, result in enumerate(results):
        if result is None:
            errors += 1  # its failure is listed already
        elif not result["departed"]:
            latencies.append(result["latency"])
            if result["replies"] != expected_replies:
                errors += 1
                failures.add(f"{name} client {i}: replies {result['replies']!r}, not {expected_replies!r}")
    printed = collections.Counter()
    for path in printer.lines:
        i = owner.get(hashlib.sha256(open(path, "rb").read()).hexdigest())
        if i is None:
            errors += 1
            failures.add(f"{name}: {path} is nobody's receipt")
        else:
            printed[i] += 1
    for i in range(CROWD):
        if printed[i] != 1:
            errors += 1
            failures.add(f"{name}: client {i}'s receipt printed {printed[i]} times")
    if code != 0:
        errors += 1
        failures.add(f"{name}: exit status {code}")
    latencies.sort()

    def percentile(p):
        return latencies[min(len(latencies) - 1, int(p * len(latencies)))] * 1000 if latencies else float("nan")

    print(f"{name}: {CROWD} clients at once, {len(printer.lines)} receipts in {elapsed:.1f} s, {errors} errors; "
          f"status latency p50 {percentile(0.5):.1f} ms, p99 {percentile(0.99):.1f} ms; "
          f"peak memory {memory} KiB; at most {descriptors} descriptors")


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/vprinter/tivren-vprinter")
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    rng = random.Random(7)
    jobs = templates()
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="soak-") as folder:
        digests = reference(binary, jobs, folder)
        out = os.path.join(folder, "out")
        pty_printer = Printer(binary, ["--pty", os.path.join(folder, "link")], out,
                              os.path.join(folder, "pty.err"))
        tcp_printer = Printer(binary, ["--tcp", "0", "--idle-timeout", "2"], out,
                              os.path.join(folder, "tcp.err"))
        sent = collections.Counter()
        lock = threading.Lock()
        started = time.monotonic()
        # Warm-up: a few of each, then the memory baseline.
        pty_client(os.path.join(folder, "link"), jobs, 20, sent, rng)
        tcp_client(tcp_printer.address, jobs, 20, sent, rng, lock, failures)
        time.sleep(0.5)
        base = {"pty": pty_printer.status()[0], "tcp": tcp_printer.status()[0]}
        threads = [failures.guard("pty client", pty_client, os.path.join(folder, "link"), jobs, total // 3, sent,
                                  random.Random(1))]
        threads += [failures.guard("tcp client", tcp_client, tcp_printer.address, jobs, total // 3, sent,
                                   random.Random(2 + i), lock, failures) for i in range(2)]
        threads.append(failures.guard("silent client", silent_client, tcp_printer.address, 10))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        busy = time.monotonic() - started
        expected = sum(sent.values())
        deadline = time.monotonic() + 60
        while len(pty_printer.lines) + len(tcp_printer.lines) < expected and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(1)
        end = {"pty": pty_printer.status(), "tcp": tcp_printer.status()}
        time.sleep(3)
        idle = {"pty": pty_printer.status(), "tcp": tcp_printer.status()}
        codes = (pty_printer.stop(), tcp_printer.stop())

        listed = pty_printer.lines + tcp_printer.lines
        by_digest = {d: k for k, d in enumerate(digests)}
        got = collections.Counter()
        wrong = 0
        for path in listed:
            k = by_digest.get(hashlib.sha256(open(path, "rb").read()).hexdigest())
            if k is None:
                wrong += 1
            else:
                got[k] += 1
        on_disk = sorted(name for name in os.listdir(out) if name != NUMBER_RECORD)
        print(f"jobs sent: {expected} in {busy:.1f} s ({sum(1 for _ in listed)} receipts listed, "
              f"{len(on_disk)} files)")
        for name in ("pty", "tcp"):
            rss, ticks, switches = end[name]
            irss, iticks, iswitches = idle[name]
            print(f"{name}: memory {base[name]} KiB after warm-up, {rss} KiB at the end; "
                  f"idle 3 s: {iticks - ticks} CPU ticks, {iswitches - switches} context switches")
            if rss - base[name] > 8 * 1024:
                failures.add(f"{name}: memory grew by {rss - base[name]} KiB")
            if iticks - ticks > 0 or iswitches - switches > 3:
                failures.add(f"{name}: not idle")
        if len(set(listed)) != len(listed):
            failures.add("a path was listed twice")
        if sorted(os.path.basename(p) for p in listed) != on_disk:
            failures.add("files on disk and receipts listed differ")
        if wrong:
            failures.add(f"{wrong} receipts differ from their job's reference")
        if got != sent:
            failures.add(f"receipts per job {dict(got)} but sent {dict(sent)}")
        if open(os.path.join(folder, "tcp.err")).read().count("sent nothing") < 1:
            failures.add("the silent client was not dropped")
        if codes != (0, 0):
            failures.add(f"exit statuses {codes}")
        for name in ("pty.err", "tcp.err"):
            text = open(os.path.join(folder, name)).read()
            print(f"{name}: {text.count(chr(10))} line(s), {text.count('went away inside a command')} "
                  f"vanished mid-command, {text.count('sent nothing')} dropped as idle")
        for baud in (None, 115200):
            crowd(binary, folder, baud, failures)
    for failure in failures.items:
        print("FAIL:", failure)
    print("soak:", "FAILED" if failures.items else "passed")
    return 1 if failures.items else 0


if __name__ == "__main__":
    sys.exit(main())
