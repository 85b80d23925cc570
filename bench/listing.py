#!/usr/bin/python3
"""Listing a large folder as the page receives it, side by side in one run: list_local_code_files
through the development server (the whole JSON reply read from the HTTP connection) against
`find` of the same folder (its whole output read from a pipe). The two alternate round by round;
medians are printed with their ratio.

  bench/listing.py [--program build/test/tavelorn] [--files 20000] [--rounds 15]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_client import Server  # noqa: E402


def make_tree(root, files):
    """`files` files in 1,400 folders (200 packages of 7 modules)."""
    for i in range(files):
        folder = os.path.join(root, f"pkg{i % 200}", f"mod{i % 7}")
        if i < 1400:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"file{i}" + (".py" if i % 3 else ".java")), "w") as out:
            out.write("x")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(here, "../build/test/tavelorn"))
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=15)
    options = parser.parse_args()

    root = tempfile.mkdtemp(prefix="tavelorn-listing-")
    make_tree(root, options.files)
    server = Server(options.program)
    try:
        ours, anchor = [], []
        entries = size = 0
        for _ in range(options.rounds):
            start = time.monotonic()
            status, body = server.call_raw("list_local_code_files", {"root": root})
            ours.append((time.monotonic() - start) * 1000)
            if status != 200:
                raise RuntimeError(body[:200])
            size = len(body)
            entries = body.count(b'"relative"')
            start = time.monotonic()
            found = subprocess.run(["find", root], stdout=subprocess.PIPE, check=True).stdout
            anchor.append((time.monotonic() - start) * 1000)
        a, b = statistics.median(ours), statistics.median(anchor)
        paths = found.count(b"\n")
        print(f"{'listing':24} {'development server (page)':28} {a:9.2f} ms | {'find':30} {b:9.2f} ms | "
              f"ratio {a / b:.2f}, difference {a - b:+.2f} ms (medians of {options.rounds}; {entries} entries, "
              f"{size / 1e6:.1f} MB reply, find printed {paths} paths)")
    finally:
        server.stop()
        subprocess.run(["rm", "-rf", root])


if __name__ == "__main__":
    main()
