#!/usr/bin/python3
"""Terminal output as the page receives it, side by side in one run: `cat` of a large file in a
terminal session of the development server, read from its event stream (as the page's HTTP
transport reads it, bytes decoded), against the same `cat` read by a raw pseudo-terminal reader
(bench/pty_reader). The two alternate round by round; medians are printed with their ratio.
Then the server's memory before and after streaming a gigabyte through one terminal.

  bench/terminal_throughput.py [--program build/test/tavelorn] [--pty-reader build/test/bench/pty_reader]
                               [--megabytes 256] [--rounds 5] [--memory-megabytes 1024]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_client import EventStream, Server  # noqa: E402


def make_file(folder, megabytes):
    """Printable text without line feeds, so that the terminal passes every byte unchanged."""
    path = os.path.join(folder, f"data-{megabytes}")
    block = bytes(33 + i % 90 for i in range(1 << 20))
    with open(path, "wb") as out:
        for _ in range(megabytes):
            out.write(block)
    return path


def through_server(server, events, folder, path, session):
    """Seconds from typing the command to the session's exit event, and the bytes that arrived."""
    events.expect(session)
    server.call("terminal_spawn", {"sessionId": session, "root": folder, "cols": 100, "rows": 24})
    time.sleep(0.2)  # the shell is up
    command = f"exec cat {path}\n".encode()
    start = time.monotonic()
    server.call("terminal_write", {"sessionId": session, "data": list(command)})
    if not events.wait_exit(600):
        raise RuntimeError("no exit event")
    return time.monotonic() - start, events.output


def through_pty(reader, path):
    out = subprocess.run([reader, "cat", path], capture_output=True, text=True, check=True).stdout.split()
    return float(out[1]), int(out[0])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(here, "../build/test/tavelorn"))
    parser.add_argument("--pty-reader", default=os.path.join(here, "../build/test/bench/pty_reader"))
    parser.add_argument("--megabytes", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--memory-megabytes", type=int, default=1024)
    options = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="tavelorn-throughput-")
    path = make_file(folder, options.megabytes)
    size = options.megabytes << 20
    server = Server(options.program, {"SHELL": "/bin/sh"})
    events = EventStream(server)
    try:
        ours, anchor = [], []
        for round in range(options.rounds):
            seconds, received = through_server(server, events, folder, path, f"bench{round}")
            if received < size:
                raise RuntimeError(f"the page received {received} of {size} bytes")
            ours.append(size / seconds / 1e6)
            seconds, received = through_pty(options.pty_reader, path)
            if received < size:
                raise RuntimeError(f"the pty reader received {received} of {size} bytes")
            anchor.append(size / seconds / 1e6)
        a, b = statistics.median(ours), statistics.median(anchor)
        print(f"{'terminal output':24} {'event stream (page)':28} {a:9.1f} MB/s | {'raw pty reader':30} "
              f"{b:9.1f} MB/s | ratio {a / b:.2f} (medians of {options.rounds}, {options.megabytes} MB each)")

        big = make_file(folder, options.memory_megabytes) if options.memory_megabytes != options.megabytes else path
        before = server.memory_kb()
        seconds, received = through_server(server, events, folder, big, "memory")
        time.sleep(1)
        after = server.memory_kb()
        print(f"{'server memory':24} before {before / 1024:.1f} MB, after streaming {received / 1e9:.2f} GB "
              f"({received / seconds / 1e6:.1f} MB/s): {after / 1024:.1f} MB, difference "
              f"{(after - before) / 1024:+.1f} MB")
    finally:
        events.close()
        server.stop()
        subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
