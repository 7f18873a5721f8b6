#!/usr/bin/env python3
"""CPU time of tivren-vprinter --input, this build against another, side by side.

Two streams: a one-line receipt, where the start-up is nearly all the cost, and
a stream of 14 receipts (the demo's sample receipts, then one-line receipts up
to 14). Each binary runs them in turn, A B A B ..., after a warm-up; the figures
are the user+system CPU seconds of each whole process (getrusage of the
child), as medians, with the ratio NEW/OLD taken pair by pair.

Usage: startup.py NEW_BINARY OLD_BINARY [RUNS]
  OLD_BINARY: e.g. built from an earlier commit in a worktree of its own:
    git worktree add /tmp/old COMMIT && cmake -S /tmp/old -B /tmp/old/build -G Ninja \\
      -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build /tmp/old/build --target tivren-vprinter
"""
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "..", "..", "tests", "vprinter", "core", "golden", "streams")
ONE_LINE = b"\x1b@TOTAL 12.50\n\x1dV\x01"
SAMPLES = ["sample-standard80-first.bin", "sample-standard80-second.bin", "sample-page80-first.bin",
           "sample-page80-second.bin"]
RECEIPTS = 14


def cpu_seconds(binary, stream, out_dir):
    """One run's user+system CPU seconds and its receipts."""
    for name in os.listdir(out_dir):
        os.remove(os.path.join(out_dir, name))
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen([binary, "--input", stream, "--out", out_dir], stdout=null, stderr=null,
                                 stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{binary} --input {stream} failed with status {os.waitstatus_to_exitcode(status)}")
    receipts = sum(1 for n in os.listdir(out_dir) if n.endswith(".png"))
    return usage.ru_utime + usage.ru_stime, receipts


def stream_of_receipts(binary, work):
    path = os.path.join(work, "receipts.bin")
    data = b"".join(open(os.path.join(GOLDEN, name), "rb").read() for name in SAMPLES)
    with open(path, "wb") as f:
        f.write(data)
    out = os.path.join(work, "count")
    os.mkdir(out)
    _, printed = cpu_seconds(binary, path, out)
    if printed > RECEIPTS:
        sys.exit(f"the sample streams print {printed} receipts, more than {RECEIPTS}")
    with open(path, "wb") as f:
        f.write(data + ONE_LINE * (RECEIPTS - printed))
    return path


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    new, old = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    with tempfile.TemporaryDirectory() as work:
        one = os.path.join(work, "one-line.bin")
        with open(one, "wb") as f:
            f.write(ONE_LINE)
        streams = [("one-line receipt", one, 1), (f"{RECEIPTS}-receipt stream", stream_of_receipts(new, work),
                                                 RECEIPTS)]
        out = os.path.join(work, "out")
        os.mkdir(out)
        print(f"CPU seconds (user+system) of --input, median of {runs} runs each, runs alternating")
        print(f"{'stream':<22}{'new':>10}{'old':>10}{'new/old':>10}")
        for label, path, expected in streams:
            for binary in (new, old):  # warm-up
                _, printed = cpu_seconds(binary, path, out)
                if printed != expected:
                    sys.exit(f"{binary}: {printed} receipts from the {label}, not {expected}")
            a, b, ratio = [], [], []
            for _ in range(runs):
                ta, _ = cpu_seconds(new, path, out)
                tb, _ = cpu_seconds(old, path, out)
                a.append(ta)
                b.append(tb)
                ratio.append(ta / tb if tb > 0 else float("nan"))
            print(f"{label:<22}{statistics.median(a):>10.4f}{statistics.median(b):>10.4f}"
                  f"{statistics.median(ratio):>10.2f}")


if __name__ == "__main__":
    main()
