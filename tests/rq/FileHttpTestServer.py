#!/usr/bin/env python3
"""Loopback server of the HTTP file tests. Prints "PORT <n>" once it listens on 127.0.0.1.

GET /data/<size>[?options] serves <size> bytes whose byte i is (i * 131 + (i >> 9)) & 255,
with ranges ("bytes=a-" and "bytes=a-b"), Content-Length and "Accept-Ranges: bytes".
Options, joined by '&':
  noranges      no Accept-Ranges header, and ranges are ignored (200 with everything)
  ignorerange   Accept-Ranges is sent, but a ranged request still gets 200 and everything
  drop=<n>      the first answer for this URL sends <n> body bytes and closes the socket
  badstart      a 206 whose Content-Range starts one byte after the asked position
GET /icy?metaint=<n>&titles=a|b|c serves audio with a metadata block after every <n>
audio bytes (when asked with Icy-MetaData:1), one block per title, then ends.
GET /log answers one line per earlier request: the path, a tab, the Range header or '-'.
"""
import http.server
import socketserver
import sys
import threading
import urllib.parse

log = []
dropped = set()
lock = threading.Lock()


def content(start, end):
    return bytes(((i * 131 + (i >> 9)) & 255) for i in range(start, end))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        with lock:
            if url.path != '/log':
                log.append('%s\t%s' % (self.path, self.headers.get('Range', '-')))
        if url.path == '/log':
            with lock:
                body = ''.join(line + '\n' for line in log).encode()
            self.reply(200, body, {})
        elif url.path.startswith('/data/'):
            self.data(int(url.path[6:]), url.query)
        elif url.path == '/icy':
            self.icy(urllib.parse.parse_qs(url.query))
        else:
            self.reply(404, b'', {})

    def reply(self, status, body, headers):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def data(self, size, query):
        options = dict((o.split('=', 1) + [''])[:2] for o in query.split('&') if o)
        ranged = self.headers.get('Range')
        start, end, status = 0, size, 200
        headers = {} if 'noranges' in options else {'Accept-Ranges': 'bytes'}
        headers['Last-Modified'] = 'Sun, 06 Nov 1994 08:49:37 GMT'
        if ranged and 'noranges' not in options and 'ignorerange' not in options:
            first, _, last = ranged[len('bytes='):].partition('-')
            start = int(first)
            end = int(last) + 1 if last else size
            status = 206
            shown = start + 1 if 'badstart' in options else start
            headers['Content-Range'] = 'bytes %d-%d/%d' % (shown, end - 1, size)
        body = content(start, end)
        drop = options.get('drop')
        with lock:
            first_time = self.path not in dropped
            dropped.add(self.path)
        if drop and first_time:
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body[:int(drop)])
            self.wfile.flush()
            self.close_connection = True
            return
        self.reply(status, body, headers)

    def icy(self, query):
        metaint = int(query['metaint'][0])
        titles = query['titles'][0].split('|')
        asked = self.headers.get('Icy-MetaData') == '1'
        self.send_response(200)
        self.send_header('Content-Type', 'audio/mpeg')
        self.send_header('icy-name', 'Loopback Radio')
        self.send_header('icy-genre', 'Test')
        self.send_header('icy-br', '128')
        if asked:
            self.send_header('icy-metaint', str(metaint))
        self.send_header('Connection', 'close')
        self.end_headers()
        position = 0
        for title in titles:
            self.wfile.write(content(position, position + metaint))
            position += metaint
            if asked:
                text = ("StreamTitle='%s';StreamUrl='';" % title).encode('utf-8')
                text += bytes((16 - len(text) % 16) % 16)
                self.wfile.write(bytes([len(text) // 16]) + text)
        self.wfile.write(content(position, position + 100))
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(('127.0.0.1', 0), Handler)
print('PORT %d' % server.server_address[1], flush=True)
server.serve_forever()
