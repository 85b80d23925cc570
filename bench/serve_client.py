"""A client of the development server for the benchmarks: starts `tavelorn --serve`, calls its
commands over HTTP and reads its event stream, as the page's HTTP transport does."""

import base64
import http.client
import json
import os
import socket
import subprocess
import tempfile
import threading
import urllib.parse


class Server:
    def __init__(self, program, extra_env=None):
        self.home = tempfile.mkdtemp(prefix="tavelorn-bench-home-")
        env = dict(os.environ, XDG_CONFIG_HOME=self.home + "/config", XDG_DATA_HOME=self.home + "/data",
                   XDG_CACHE_HOME=self.home + "/cache", **(extra_env or {}))
        self.process = subprocess.Popen([program, "--serve", "--port", "0"], stdout=subprocess.PIPE, env=env,
                                        text=True)
        line = self.process.stdout.readline().strip()
        # "tavelorn: serving on http://127.0.0.1:<port>/#token=<token>"
        address = line.split("serving on ", 1)[1]
        parsed = urllib.parse.urlparse(address)
        self.port = parsed.port
        self.token = parsed.fragment.split("token=", 1)[1]
        self.connection = http.client.HTTPConnection("127.0.0.1", self.port)

    @property
    def pid(self):
        return self.process.pid

    def call_raw(self, name, args):
        """The answer's body as the page receives it (bytes), and the status; a command's refusal (a 200
        answer marked X-Tavelorn-Refused) counts as 400, the status of a refused request."""
        body = json.dumps(args)
        self.connection.request("POST", "/__ipc/" + urllib.parse.quote(name, safe=""), body=body,
                                headers={"X-Tavelorn-Token": self.token, "Content-Type": "application/json"})
        response = self.connection.getresponse()
        status = 400 if response.getheader("X-Tavelorn-Refused") == "1" else response.status
        return status, response.read()

    def call(self, name, args):
        status, body = self.call_raw(name, args)
        if status != 200:
            raise RuntimeError(f"{name}: HTTP {status}: {body[:200]!r}")
        return json.loads(body)

    def memory_kb(self):
        """The server's resident memory (VmRSS) in kB."""
        with open(f"/proc/{self.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.connection.close()
        self.process.terminate()
        self.process.wait(timeout=10)
        subprocess.run(["rm", "-rf", self.home])


class EventStream:
    """Reads /__events on a thread of its own: decodes the chunked body and the Server-Sent Events,
    counts the output bytes of one terminal session (base64 or number arrays), and notes its exit."""

    def __init__(self, server):
        self.sock = socket.create_connection(("127.0.0.1", server.port))
        request = (f"GET /__events HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n"
                   f"X-Tavelorn-Token: {server.token}\r\n\r\n")
        self.sock.sendall(request.encode())
        self.lock = threading.Condition()
        self.session = None
        self.output = 0
        self.exited = False
        self.connected = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        with self.lock:
            self.lock.wait_for(lambda: self.connected, timeout=10)

    def expect(self, session):
        with self.lock:
            self.session, self.output, self.exited = session, 0, False

    def wait_exit(self, timeout):
        with self.lock:
            return self.lock.wait_for(lambda: self.exited, timeout=timeout)

    def close(self):
        self.sock.close()

    def _body(self):
        """Yields the decoded chunks of the response body."""
        buffer = bytearray()
        position = 0

        def fill():
            more = self.sock.recv(1 << 18)
            if not more:
                raise EOFError
            buffer.extend(more)

        try:
            while (end := buffer.find(b"\r\n\r\n")) < 0:
                fill()
            position = end + 4
            while True:
                while (end := buffer.find(b"\r\n", position)) < 0:
                    fill()
                size = int(buffer[position:end], 16)
                if size == 0:
                    return
                position = end + 2
                while len(buffer) - position < size + 2:
                    fill()
                yield bytes(buffer[position:position + size])
                position += size + 2
                if position > (1 << 20):
                    del buffer[:position]
                    position = 0
        except EOFError:
            return

    def _run(self):
        pending = b""
        try:
            for chunk in self._body():
                if not self.connected:
                    with self.lock:
                        self.connected = True
                        self.lock.notify_all()
                # An event usually comes as one chunk of its own.
                if not pending and chunk.endswith(b"\n\n") and chunk.count(b"\n\n") == 1:
                    self._event(chunk[:-2])
                    continue
                pending += chunk
                *blocks, pending = pending.split(b"\n\n")
                for block in blocks:
                    self._event(block)
        except OSError:
            return

    def _event(self, block):
        name, data, byte_keys = None, None, b""
        for line in block.split(b"\n"):
            if line.startswith(b"event: "):
                name = line[7:]
            elif line.startswith(b"data: "):
                data = line[6:]
            elif line.startswith(b"bytes: "):
                byte_keys = line[7:]
        if name == b"terminal-output":
            payload = json.loads(data)
            if payload["sessionId"] != self.session:
                return
            count = len(base64.b64decode(payload["data"])) if byte_keys else len(payload["data"])
            with self.lock:
                self.output += count
        elif name == b"terminal-exit":
            payload = json.loads(data)
            with self.lock:
                if payload["sessionId"] == self.session:
                    self.exited = True
                    self.lock.notify_all()
