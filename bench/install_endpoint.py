"""A stand-in for the teaching service's install endpoint on a loopback port, for the start-up benchmark:
it accepts every install report (204), so that a profile reused from launch to launch has its report
sent once, as a student's computer does, rather than at every start because no service answers.
Every other request is answered 404. Runs until it is killed; prints "ready" once it listens.

    python3 bench/install_endpoint.py PORT
"""

import http.server
import socket
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        self.send_response(204 if self.path == "/api/desktop/installs" else 404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class DualStackServer(http.server.ThreadingHTTPServer):
    # "localhost" may be tried as ::1 first: listen on both families.
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


if __name__ == "__main__":
    server = DualStackServer(("::", int(sys.argv[1])), Handler)
    print("ready", flush=True)
    server.serve_forever()
