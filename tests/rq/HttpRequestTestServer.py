#!/usr/bin/env python3
"""The HTTP client tests' loopback server.

Usage: HttpRequestTestServer.py LOGFILE [--proxy-auth]

Listens on 127.0.0.1 at a port the kernel picks and prints "PORT <n>" once it listens.
Every request head it receives is appended to LOGFILE, followed by a line "PEER <port>"
(the client's port, so that a test sees whether a connection was reused) and a line
"=====". It is also a proxy: CONNECT opens a tunnel to the named host and port, and a
request whose target is a whole URL is answered as /echo would be. With --proxy-auth both
ask for Proxy-Authorization (Basic, user alice, password secret) first.
"""

import base64
import hashlib
import http.server
import os
import select
import socket
import sys
import threading

USER = "alice"
PASSWORD = "secret"
REALM = "orbisync test, realm"
NONCE = "dcd98b7102dd2f0e8b11d0f600bfb0c093"
OPAQUE = "5ccc069c403ebaf9f0171e9517f40e41"

log_lock = threading.Lock()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_items(value):
    """The name=value items of a Digest Authorization value."""
    items = {}
    rest = value[len("Digest "):]
    while rest:
        rest = rest.lstrip(" ,")
        if not rest:
            break
        name, _, rest = rest.partition("=")
        if rest.startswith('"'):
            end = rest.index('"', 1)
            items[name.strip()] = rest[1:end]
            rest = rest[end + 1:]
        else:
            text, _, rest = rest.partition(",")
            items[name.strip()] = text.strip()
    return items


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        head = self.requestline + "\r\n" + "".join(
            "%s: %s\r\n" % (k, v) for k, v in self.headers.items())
        with log_lock:
            with open(self.server.log_path, "a", encoding="latin-1") as log:
                log.write(head + "PEER %d\n=====\n" % self.client_address[1])
        return head

    def reply(self, code, body=b"", headers=(), reason=None):
        self.send_response(code, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def proxy_authorised(self):
        if not self.server.proxy_auth:
            return True
        expected = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        if self.headers.get("Proxy-Authorization") == expected:
            return True
        self.reply(407, b"proxy authentication required",
                   [("Proxy-Authenticate", 'Basic realm="proxy"')])
        return False

    def check_digest(self, qop):
        value = self.headers.get("Authorization", "")
        if value.startswith("Digest "):
            items = digest_items(value)
            ha1 = md5("%s:%s:%s" % (USER, REALM, PASSWORD))
            ha2 = md5("%s:%s" % (self.command, items.get("uri", "")))
            if qop:
                expected = md5(":".join([ha1, NONCE, items.get("nc", ""), items.get("cnonce", ""),
                                         "auth", ha2]))
            else:
                expected = md5(":".join([ha1, NONCE, ha2]))
            if (items.get("username") == USER and items.get("realm") == REALM
                    and items.get("nonce") == NONCE and items.get("uri") == self.path
                    and items.get("response") == expected
                    and (not qop or items.get("opaque") == OPAQUE)):
                return True
        challenge = 'Digest realm="%s", nonce="%s"' % (REALM, NONCE)
        if qop:
            challenge += ', qop="auth", opaque="%s", algorithm=MD5' % OPAQUE
        self.reply(401, b"unauthorised", [("WWW-Authenticate", "Negotiate"),
                                          ("WWW-Authenticate", challenge)])
        return False

    def do_CONNECT(self):
        self.record()
        if not self.proxy_authorised():
            return
        host, _, port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.reply(502, b"no way through")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        client = self.connection
        sockets = [client, upstream]
        try:
            while True:
                ready, _, _ = select.select(sockets, [], [], 20)
                if not ready:
                    break
                done = False
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        done = True
                        break
                    (upstream if s is client else client).sendall(data)
                if done:
                    break
        finally:
            upstream.close()
        self.close_connection = True

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        head = self.record()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path.startswith("/redirect/"):
            self.reply(302, b"", [("Location", "/echo")])
            return
        self.reply(200, head.encode("latin-1") + body, [("Content-Type", "text/plain")])

    def do_GET(self):
        head = self.record()
        path = self.path
        if not path.startswith("/"):
            if self.proxy_authorised():
                self.reply(200, head.encode("latin-1"), [("Content-Type", "text/plain")])
            return
        if path.startswith("/redirect/"):
            count = int(path.split("/")[2])
            if count > 0:
                self.reply(302, b"", [("Location", "/redirect/%d" % (count - 1))])
            else:
                self.reply(200, b"arrived", [("Content-Type", "text/plain")])
        elif path.startswith("/redirect-to/"):
            self.reply(302, b"", [("Location", path[len("/redirect-to/"):])])
        elif path == "/digest":
            if self.check_digest(True):
                self.reply(200, b"digest ok")
        elif path == "/digest-noqop":
            if self.check_digest(False):
                self.reply(200, b"digest ok")
        elif path == "/basic":
            expected = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
            if self.headers.get("Authorization") == expected:
                self.reply(200, b"basic ok")
            else:
                self.reply(401, b"unauthorised", [("WWW-Authenticate", 'Basic realm="test"')])
        elif path == "/negotiate":
            self.reply(401, b"unauthorised", [("WWW-Authenticate", "Negotiate")])
        elif path == "/unauthorised":
            self.reply(401, b"unauthorised")
        elif path == "/chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"5;name=value\r\nhello\r\n"
                     b"6 ; quoted=\"a;b\"\r\n world\r\n"
                     b"19\r\n, chunked with extensions\r\n"
                     b"0;last\r\nX-Trailer: yes\r\nX-Checksum: 12\r\n\r\n")
        elif path == "/chunked-keepalive":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             b"5\r\nhello\r\n0\r\nX-Trailer: yes\r\n\r\n")
            self.wfile.flush()
        elif path.startswith("/close/"):
            size = int(path.split("/")[2])
            body = bytes((i * 7 + i // 251) & 0xFF for i in range(size))
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body)
        elif path.startswith("/bigheader/"):
            lines = int(path.split("/")[2])
            head = b"HTTP/1.1 200 OK\r\n"
            for i in range(lines):
                head += b"X-Filler-%d: %s\r\n" % (i, b"f" * 1000)
            self.raw(head + b"Content-Length: 2\r\n\r\nok")
        elif path.startswith("/status/"):
            code = int(path.split("/")[2])
            self.reply(code, b"status body", [("Content-Type", "text/plain")])
        elif path == "/forbidden-ni":
            self.reply(403, b"<p>notukerror</p>", [("Content-Type", "text/html")])
        elif path == "/forbidden-app":
            self.reply(403, b"notukerror", [("Content-Type", "application/json")])
        elif path == "/cookie":
            self.reply(200, b"set", [("Set-Cookie", "session=abc; Path=/")])
        else:
            self.reply(200, head.encode("latin-1"), [("Content-Type", "text/plain")])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.log_path = sys.argv[1]
    server.proxy_auth = "--proxy-auth" in sys.argv[2:]
    open(server.log_path, "w").close()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
