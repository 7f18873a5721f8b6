#!/usr/bin/env python3
"""Every record and event line the printer writes validates against its schema.

Runs tivren-vprinter over every golden case and every outside generator's
stream with --json and --events, then once more against approved receipts
that differ, so that comparison events of every kind are written too.
"""
import json
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
from concurrent.futures import ThreadPoolExecutor

import jsonschema

VPRINTER, SCHEMA_DIR, GOLDEN_DIR, OUTSIDE_DIR = (pathlib.Path(a) for a in sys.argv[1:5])
del sys.argv[1:5]


def validator(name):
    schema = json.loads((SCHEMA_DIR / name).read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())


RECORD = validator("receipt.schema.json")
EVENT = validator("event.schema.json")


def golden_cases():
    for line in (GOLDEN_DIR / "cases.txt").read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, dots, *streams = line.split()
        yield name, int(dots), [GOLDEN_DIR / s for s in streams]


def outside_streams():
    return sorted(OUTSIDE_DIR.glob("*.bin"))


def run(stream_bytes, out, *options):
    events = out / "events.jsonl"
    result = subprocess.run(
        [str(VPRINTER), "--input", "-", "--out", str(out), "--json", "--events", str(events), *options],
        input=stream_bytes, capture_output=True, timeout=120)
    return result, [json.loads(l) for l in events.read_text().splitlines()]


class Schema(unittest.TestCase):
    def check(self, label, out, events):
        records = sorted(out.glob("receipt-*[0-9].json"))
        for path in records:
            errors = list(RECORD.iter_errors(json.loads(path.read_text())))
            self.assertFalse(errors, f"{label}: {path.name}: " + "; ".join(
                f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in errors[:5]))
        for line in events:
            errors = list(EVENT.iter_errors(line))
            self.assertFalse(errors, f"{label}: event {line}: " + "; ".join(e.message for e in errors[:5]))
        return records

    def test_every_golden_and_outside_record(self):
        cases = [(n, d, b"".join(s.read_bytes() for s in streams)) for n, d, streams in golden_cases()]
        cases += [(p.stem, 576, p.read_bytes()) for p in outside_streams()]
        self.assertGreater(len(cases), 100)
        with tempfile.TemporaryDirectory() as d:
            folders = [pathlib.Path(d) / str(i) for i in range(len(cases))]

            def print_case(i):
                name, dots, data = cases[i]
                folders[i].mkdir()
                paper = ["--paper", "58"] if dots == 384 else ["--dots", str(dots)]
                return run(data, folders[i], *paper)

            with ThreadPoolExecutor(max_workers=2) as pool:
                runs = list(pool.map(print_case, range(len(cases))))
            total = 0
            for (name, _, _), folder, (result, events) in zip(cases, folders, runs):
                with self.subTest(name):
                    self.assertEqual(result.returncode, 0, f"{name}: {result.stderr.decode(errors='replace')}")
                    total += len(self.check(name, folder, events))
        self.assertGreater(total, 100)

    def test_comparison_events(self):
        sample = GOLDEN_DIR / "streams" / "sample-standard80-first.bin"
        other = GOLDEN_DIR / "streams" / "sample-page80-first.bin"
        with tempfile.TemporaryDirectory() as d:
            approved, first, second = (pathlib.Path(d) / n for n in ("approved", "first", "second"))
            for folder in (approved, first, second):
                folder.mkdir()
            result, _ = run(sample.read_bytes() * 2, first, "--expect", str(approved), "--approve")
            self.assertEqual(result.returncode, 0, result.stderr)
            # The same receipts, then others: some differ, the rest are extra.
            result, events = run(sample.read_bytes() + other.read_bytes() * 2, second,
                                 "--expect", str(approved), "--strict")
            self.assertNotEqual(result.returncode, 0)
            self.check("comparison", second, events)
            results = {e["result"] for e in events if e["event"] == "comparison"}
            self.assertTrue({"same", "different", "extra"} <= results, results)

    def test_a_served_printer_that_stops_and_goes_on(self):
        """Over TCP, the paper runs out at the first cut and comes back."""
        cut = b"\x1dV\x00"
        with tempfile.TemporaryDirectory() as d:
            out = pathlib.Path(d)
            (out / "faults").write_text("at-cut 1 paper-out on\n")
            printer = subprocess.Popen(
                [str(VPRINTER), "--tcp", "0", "--out", str(out / "out"), "--json", "--events", "-",
                 "--faults", str(out / "faults")],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # Every wait below ends with the printer's output, at the latest when this ends it.
            watchdog = threading.Timer(120, printer.kill)
            watchdog.start()
            try:
                host, port = printer.stdout.readline().decode().strip().rsplit(":", 1)
                events = []

                def until(name):
                    for raw in printer.stderr:
                        line = raw.decode()
                        if not line.startswith("{"):
                            continue
                        events.append(json.loads(line))
                        if events[-1]["event"] == name:
                            return
                    self.fail(f"the printer ended before a {name} event")

                with socket.create_connection((host.strip("[]"), int(port)), timeout=60) as pos:
                    pos.sendall(b"one\n" + cut + b"two\n" + cut)
                    until("stopped")
                    printer.stdin.write(b"paper-out off\n")
                    printer.stdin.flush()
                    until("resumed")
                    until("receipt")
                printer.stdin.write(b"quit\n")
                printer.stdin.flush()
                events += [json.loads(l) for l in printer.stderr.read().decode().splitlines() if l.startswith("{")]
                self.assertEqual(printer.wait(timeout=60), 0)
            finally:
                watchdog.cancel()
                if printer.poll() is None:
                    printer.kill()
                    printer.wait()
            records = self.check("served", out / "out", events)
            self.assertEqual(len(records), 2)
            kinds = [e["type"] for e in json.loads(records[1].read_text())["events"]]
            self.assertEqual(kinds, ["printing-stopped", "printing-resumed"])

    def test_the_schema_refuses_what_a_reader_must_refuse(self):
        with tempfile.TemporaryDirectory() as d:
            out = pathlib.Path(d)
            sample = GOLDEN_DIR / "streams" / "sample-standard80-first.bin"
            run(sample.read_bytes(), out)
            record = json.loads(next(out.glob("receipt-*[0-9].json")).read_text())
        bad = {
            "another version": {**record, "version": 2},
            "a member unknown to version 1": {**record, "colour": "red"},
            "a short hash": {**record, "dots_hash": "abc"},
            "an unknown end": {**record, "end": "torn"},
            "an element without its box": {**record, "elements": [
                {k: v for k, v in record["elements"][0].items() if k != "box"}]},
        }
        for label, value in bad.items():
            with self.subTest(label):
                self.assertFalse(RECORD.is_valid(value))
        self.assertTrue(RECORD.is_valid(record))


if __name__ == "__main__":
    unittest.main(verbosity=1)
