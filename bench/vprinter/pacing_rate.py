#!/usr/bin/env python3
"""Line-rate pacing of tivren-vprinter, measured from one run of each case.

For each baud rate and receive buffer size, a client sends NUL bytes (which
print nothing) as fast as the printer takes them, over TCP and over the
pseudo-terminal (with IXON, so its kernel obeys XON/XOFF); the bytes the
printer consumed are timed through --dump. Prints the rate against the line's
(baud / 10 bytes a second) and exits 1 when one is off by more than 1 %.

    bench/vprinter/pacing_rate.py build/vprinter/tivren-vprinter
"""
import os
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

SECONDS = 1.5


def start(binary, folder, source, baud, buffer):
    args = [binary, *source, "--out", os.path.join(folder, "out"), "--baud", str(baud),
            "--buffer", str(buffer), "--dump", os.path.join(folder, "dump")]
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=open(os.path.join(folder, "stderr"), "wb"))
    return proc, proc.stdout.readline().decode().strip()


def connect(kind, address):
    if kind == "tcp":
        host, port = address.rsplit(":", 1)
        sock = socket.create_connection((host, int(port)), timeout=10)
        return sock.sendall, sock.close
    fd = os.open(address, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[0] |= termios.IXON
    termios.tcsetattr(fd, termios.TCSANOW, attrs)

    def send(data):
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    return send, lambda: os.close(fd)


def measure(binary, kind, baud, buffer):
    total = int(baud / 10 * SECONDS)
    with tempfile.TemporaryDirectory(prefix="pacing-") as folder:
        source = ["--tcp", "0"] if kind == "tcp" else ["--pty"]
        proc, address = start(binary, folder, source, baud, buffer)
        try:
            send, close = connect(kind, address)
            dump = os.path.join(folder, "dump")
            sender = threading.Thread(target=send, args=(bytes(total),), daemon=True)
            sender.start()
            # Timed from the first byte consumed, so that start-up is not counted.
            deadline = time.monotonic() + SECONDS * 3 + 10
            first = None
            while time.monotonic() < deadline:
                size = os.path.getsize(dump)
                now = time.monotonic()
                if first is None and size > 0:
                    first = (now, size)
                if size >= total:
                    break
                time.sleep(0.001)
            done = os.path.getsize(dump)
            elapsed = time.monotonic() - first[0] if first else 0.0
            close()
        finally:
            proc.terminate()
            proc.wait(10)
    return (done - first[1]) / elapsed if done >= total and elapsed > 0 else 0.0


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/vprinter/tivren-vprinter"
    worst = 0.0
    print(f"{'input':5} {'baud':>8} {'buffer':>7} {'line B/s':>9} {'measured':>9} {'off':>7}")
    for kind in ("tcp", "pty"):
        for baud in (9600, 115200, 460800):
            for buffer in (16, 64, 256, 4096, 65536):
                line = baud / 10
                rate = measure(binary, kind, baud, buffer)
                off = (rate - line) / line
                worst = max(worst, abs(off))
                print(f"{kind:5} {baud:8} {buffer:7} {line:9.0f} {rate:9.0f} {off * 100:6.2f}%", flush=True)
    print(f"worst: {worst * 100:.2f}%")
    return 0 if worst <= 0.01 else 1


if __name__ == "__main__":
    sys.exit(main())
