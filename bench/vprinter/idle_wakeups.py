#!/usr/bin/env python3
"""Wake-ups of an idle tivren-vprinter, from /proc/PID/status and stat.

Starts a printer on the pseudo-terminal (after a client has come and gone, so
its master reports hang-up) and one on TCP, waits, and counts the context
switches and CPU ticks of each over a few seconds with nothing to do. An idle
printer should show none.

    bench/vprinter/idle_wakeups.py build/vprinter/tivren-vprinter [SECONDS]
"""
import os
import socket
import subprocess
import sys
import tempfile
import time


def counters(pid):
    switches = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split(":")[1])
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return switches, int(fields[11]) + int(fields[12])


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/vprinter/tivren-vprinter"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    worst = 0
    with tempfile.TemporaryDirectory(prefix="idle-") as folder:
        for name, args in (("pty", ["--pty"]), ("tcp", ["--tcp", "0"])):
            proc = subprocess.Popen([binary, *args, "--out", os.path.join(folder, name)],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            address = proc.stdout.readline().decode().strip()
            if name == "pty":
                os.close(os.open(address, os.O_RDWR | os.O_NOCTTY))
            else:
                host, port = address.rsplit(":", 1)
                socket.create_connection((host, int(port))).close()
            time.sleep(0.5)
            switches, ticks = counters(proc.pid)
            time.sleep(seconds)
            switches2, ticks2 = counters(proc.pid)
            proc.terminate()
            proc.wait(10)
            rate = (switches2 - switches) / seconds
            worst = max(worst, rate)
            print(f"{name}: {switches2 - switches} wake-ups and {ticks2 - ticks} CPU ticks in {seconds:.0f} s "
                  f"({rate:.1f} a second)")
    return 0 if worst < 1 else 1


if __name__ == "__main__":
    sys.exit(main())
