#!/usr/bin/python3
"""A small HTTPS file server for the tests: serves the files under --root,
answers a missing file with 404 and a file that has a sibling NAME.status
with that status and no body. Every request is one line in --log (method,
path, user-agent), written before it is answered. Binds 127.0.0.1 on an
ephemeral port and prints "PORT <n>" once it listens."""
import argparse
import http.server
import os
import ssl
import sys
import threading
import urllib.parse

parser = argparse.ArgumentParser()
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--root", required=True)
parser.add_argument("--log", required=True)
args = parser.parse_args()

log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *a):
        pass

    def do_GET(self):
        with log_lock, open(args.log, "a", encoding="utf-8") as log:
            log.write("GET %s user-agent=%s\n" % (self.path, self.headers.get("User-Agent", "")))
        rel = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        path = os.path.realpath(os.path.join(args.root, rel))
        if not path.startswith(os.path.realpath(args.root) + os.sep):
            return self.answer(404, b"")
        if os.path.isfile(path + ".status"):
            with open(path + ".status") as f:
                return self.answer(int(f.read().strip()), b"")
        if not os.path.isfile(path):
            return self.answer(404, b"not found")
        with open(path, "rb") as f:
            self.answer(200, f.read())

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(args.cert, args.key)

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so a client that
        # refuses the certificate never holds up the next one.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        self.RequestHandlerClass(tls, client_address, self)


server = Server(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
