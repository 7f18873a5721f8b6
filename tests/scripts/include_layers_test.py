#!/usr/bin/env python3
"""scripts/include_layers on small trees: each kind of fault is found, a clean tree passes."""
import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

CASES = [  # (name, {path: text}, expected fault lines)
    ("clean", {
        "common/a.h": "",
        "escpos/include/escpos/e.h": '#include "common/a.h"\n',
        "vprinter/core/c.h": '#include "escpos/e.h"\n',
        "vprinter/p.h": '#include "core/c.h"\n#include "common/a.h"\n#include <vector>\n',
        "vprinter/p.cpp": '#include "p.h"\n#include "generated.h"\n',
        "tivren/src/l.cpp": '#include "escpos/e.h"\n',
    }, []),
    ("engine includes the program", {
        "vprinter/core/c.h": '#include "web/w.h"\n',
        "vprinter/web/w.h": "",
    }, ["vprinter/core/c.h: includes vprinter/web/w.h: the engine layer may not include the program layer"]),
    ("common includes escpos", {
        "common/a.h": '#include "escpos/e.h"\n',
        "escpos/include/escpos/e.h": "",
    }, ["common/a.h: includes escpos/include/escpos/e.h: the common layer may not include the escpos layer"]),
    ("library includes the engine", {
        "tivren/src/l.cpp": '#include "core/c.h"\n',
        "vprinter/core/c.h": "",
    }, ["tivren/src/l.cpp: includes vprinter/core/c.h: the library layer may not include the engine layer"]),
    ("two modules include each other", {
        "vprinter/a.h": "", "vprinter/a.cpp": '#include "a.h"\n#include "b.h"\n',
        "vprinter/b.h": "", "vprinter/b.cpp": '#include "b.h"\n#include "a.h"\n',
    }, ["include circle: vprinter/a -> vprinter/b -> vprinter/a"]),
    ("a circle of three headers", {
        "tivren/src/x.h": '#include "y.h"\n', "tivren/src/y.h": '#include "z.h"\n', "tivren/src/z.h": '#include "x.h"\n',
    }, ["include circle: tivren/src/x -> tivren/src/y -> tivren/src/z -> tivren/src/x"]),
]

failed = 0
for name, files, expected in CASES:
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)
        got = run.stdout.splitlines()
        if got != expected or run.returncode != (1 if expected else 0):
            failed += 1
            print(f"FAIL {name}: exit {run.returncode}, printed {got}, expected {expected}")
        else:
            print(f"ok   {name}")
sys.exit(1 if failed else 0)
