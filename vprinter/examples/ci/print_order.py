#!/usr/bin/env python3
"""A point-of-sale program's printing, as plain ESC/POS bytes over TCP.

print_order.py HOST:PORT DATE TOTAL [ORDERS]
Prints ORDERS receipts (default 1); before each it asks the printer for its
paper status and stops with exit status 3 and "paper out" if there is none.
"""
import socket
import sys

ESC, GS, DLE, EOT = b"\x1b", b"\x1d", b"\x10", b"\x04"


def receipt(number, date, total):
    return b"".join([
        ESC + b"@",
        ESC + b"a\x01", ESC + b"E\x01", b"CORNER CAFE\n", ESC + b"E\x00",
        b"Order %d\n" % number,
        ESC + b"a\x00", b"Date " + date.encode() + b"\n",
        b"Tea             2.50\n",
        b"Noodles         9.50\n",
        ESC + b"E\x01", b"Total          " + total.encode() + b"\n", ESC + b"E\x00",
        ESC + b"a\x01", GS + b"k\x43\x0c" + b"401234567890", b"\n",
        GS + b"V\x42\x00",
    ])


def paper_out(sock):
    sock.sendall(DLE + EOT + b"\x04")  # DLE EOT 4: paper roll sensor status
    reply = sock.recv(1)
    return len(reply) == 1 and reply[0] & 0x60 == 0x60


def main():
    host, port = sys.argv[1].rsplit(":", 1)
    date, total = sys.argv[2], sys.argv[3]
    orders = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    with socket.create_connection((host, int(port)), timeout=10) as sock:
        for number in range(1, orders + 1):
            if paper_out(sock):
                print("paper out", file=sys.stderr)
                return 3
            sock.sendall(receipt(16 + number, date, total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
