#!/usr/bin/env python3
"""Times marlet-lsp as an editor meets it, over its pipes.

    bench/lsp.py SERVER STRUCTURE-FILE EDIT-FILE [CHANGES]

Opens EDIT-FILE (checked against STRUCTURE-FILE by the setting structureFile), then sends CHANGES
whole-text changes (default 50), each altering the name on the edit file's last line, and waits for
the diagnostics of each. Prints the time from didOpen to its first diagnostics (the structure
file's load included), the median and 95th percentile from a didChange written to its
diagnostics, and the server's peak resident memory beside the structure file's size."""

import json
import os
import resource
import statistics
import subprocess
import sys
import time


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def read_message(stream):
    length = None
    while True:
        line = stream.readline()
        if not line:
            raise SystemExit("marlet-lsp ended before it answered")
        if line == b"\r\n":
            break
        name, _, value = line.decode().partition(":")
        if name.lower() == "content-length":
            length = int(value)
    return json.loads(stream.read(length))


def main():
    server, structure, edits = sys.argv[1:4]
    changes = int(sys.argv[4]) if len(sys.argv) > 4 else 50
    uri = "file://" + os.path.abspath(edits)
    with open(edits, encoding="latin-1") as f:
        text = f.read()
    process = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    send = lambda m: (process.stdin.write(frame(m)), process.stdin.flush())

    def diagnostics_of(version):
        while True:
            m = read_message(process.stdout)
            if m.get("method") == "textDocument/publishDiagnostics" and \
                    m["params"].get("version") == version:
                return m["params"]["diagnostics"]

    send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
          "params": {"capabilities": {},
                     "initializationOptions": {"structureFile": os.path.abspath(structure)}}})
    read_message(process.stdout)
    send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    start = time.perf_counter()
    send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
          "params": {"textDocument": {"uri": uri, "languageId": "marlet", "version": 1,
                                      "text": text}}})
    first = diagnostics_of(1)
    opened = time.perf_counter() - start
    lines = text.split("\n")
    last = len(lines) - 2 if lines[-1] == "" else len(lines) - 1
    waits = []
    for version in range(2, changes + 2):
        changed = list(lines)
        changed[last] = lines[last] + ("x" if version % 2 == 0 else "")
        body = "\n".join(changed)
        start = time.perf_counter()
        send({"jsonrpc": "2.0", "method": "textDocument/didChange",
              "params": {"textDocument": {"uri": uri, "version": version},
                         "contentChanges": [{"text": body}]}})
        diagnostics_of(version)
        waits.append(time.perf_counter() - start)
    send({"jsonrpc": "2.0", "id": 2, "method": "shutdown"})
    read_message(process.stdout)
    send({"jsonrpc": "2.0", "method": "exit"})
    process.wait()
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
    waits.sort()
    p95 = waits[min(len(waits) - 1, int(round(0.95 * len(waits))) - 1)]
    size = os.path.getsize(structure)
    print(f"{os.path.basename(edits)}: {len(lines)} lines, {len(first)} diagnostics at the open; "
          f"first diagnostics {opened * 1000:.1f} ms; a change {statistics.median(waits) * 1000:.1f} "
          f"ms median, {p95 * 1000:.1f} ms 95th percentile over {len(waits)}; peak "
          f"{peak / 2**20:.1f} MiB for a {size / 2**20:.1f} MiB structure file "
          f"({(peak - size) / 2**20:+.1f} MiB); status {process.returncode}")


main()
