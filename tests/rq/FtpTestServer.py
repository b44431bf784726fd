#!/usr/bin/python3
"""The FTP client tests' loopback server (pyftpdlib).

Usage: FtpTestServer.py ROOT LOGFILE [--tls CERT KEY] [--late-data-handshake SECONDS]
                        [--masquerade ADDRESS] [--port PORT] [--password PASSWORD]
                        [--short-store BYTES] [--short-size BYTES] [--fail-store-after BYTES]
                        [--die-store-after BYTES] [--c-locale] [--keep-bytes]
                        [--refuse-delete]

Listens on 127.0.0.1 at a port the kernel picks (or PORT) and prints "PORT <n>" once it
listens.
User "u" with password "p" (or PASSWORD) may do anything inside ROOT. Every command the server
receives is appended to LOGFILE as one line (PASS with its argument replaced by "*").
With --tls the server offers AUTH TLS with that certificate and key and requires TLS on
the control and data connections; --late-data-handshake makes the server take that
long before it reads the client's last handshake message on a TLS data connection (as a
busy server does), so that a client can send a whole upload before the server answers
anything on that connection; --masquerade makes PASV answers name another address.
The faults of a server that loses data: --short-store keeps every uploaded file that
many bytes short of what arrived (and still answers 226), --short-size answers SIZE with
that many bytes less than the file holds, and --fail-store-after ends every upload once
that many bytes have arrived (the data connection closes, the reply is 451, and what
arrived stays in the file, as a server that runs out of room leaves it); --die-store-after
ends the server process itself once that many bytes of an upload have arrived, as a
server killed part way through an upload (its connections close with no reply).
--c-locale runs the server as started from a plain C locale: Python's file-system encoding
is then ASCII, and the server refuses every name that is not ASCII ("501 can't decode
path"). Without it the server reads names as UTF-8 and puts U+FFFD in place of bytes
that are not; --keep-bytes makes it keep such bytes instead, in the names it makes and
in its listings, as a server over a file system of bytes does. --refuse-delete answers every
DELE with "550 Permission denied." and deletes nothing, as a server whose account may store
but not delete.
"""

import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

log_lock = threading.Lock()


def main():
    args = sys.argv[1:]
    keep_bytes = "--keep-bytes" in args
    if keep_bytes:
        args.remove("--keep-bytes")
    refuse_delete = "--refuse-delete" in args
    if refuse_delete:
        args.remove("--refuse-delete")
    if "--c-locale" in args:
        args.remove("--c-locale")
        if sys.getfilesystemencoding() != "ascii":
            env = dict(os.environ, LC_ALL="C", LANG="C", PYTHONCOERCECLOCALE="0", PYTHONUTF8="0")
            os.execve(sys.executable, [sys.executable, sys.argv[0]] + sys.argv[1:], env)
    root, log_path = args[0], args[1]
    tls = None
    masquerade = None
    late_handshake = 0.0
    port = 0
    password = "p"
    short_store = 0
    short_size = 0
    fail_store_after = None
    die_store_after = None
    i = 2
    while i < len(args):
        if args[i] == "--tls":
            tls = (args[i + 1], args[i + 2])
            i += 3
        elif args[i] == "--late-data-handshake":
            late_handshake = float(args[i + 1])
            i += 2
        elif args[i] == "--masquerade":
            masquerade = args[i + 1]
            i += 2
        elif args[i] == "--port":
            port = int(args[i + 1])
            i += 2
        elif args[i] == "--password":
            password = args[i + 1]
            i += 2
        elif args[i] == "--short-store":
            short_store = int(args[i + 1])
            i += 2
        elif args[i] == "--short-size":
            short_size = int(args[i + 1])
            i += 2
        elif args[i] == "--fail-store-after":
            fail_store_after = int(args[i + 1])
            i += 2
        elif args[i] == "--die-store-after":
            die_store_after = int(args[i + 1])
            i += 2
        else:
            raise SystemExit("unknown option " + args[i])

    base = FTPHandler
    if tls:
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler

    class Handler(base):
        def pre_process_command(self, line, cmd, arg):
            shown = "PASS *" if cmd == "PASS" else line
            with log_lock:
                with open(log_path, "a", encoding="utf-8", errors="replace") as log:
                    log.write(shown + "\n")
            return super().pre_process_command(line, cmd, arg)

        def push(self, s):
            if not keep_bytes:
                return super().push(s)
            # Replies that name a path (MKD's 257) give it back as it was kept.
            return super(FTPHandler, self).push(s.encode("utf8", self.unicode_errors))

        def on_file_received(self, file):
            if short_store > 0:
                os.truncate(file, max(0, os.path.getsize(file) - short_store))
            return super().on_file_received(file)

        def ftp_DELE(self, path):
            if refuse_delete:
                self.respond("550 Permission denied.")
                return
            return super().ftp_DELE(path)

        def ftp_SIZE(self, path):
            if short_size <= 0 or not self.fs.isfile(self.fs.realpath(path)):
                return super().ftp_SIZE(path)
            size = self.run_as_current_user(self.fs.getsize, path)
            self.respond("213 %d" % max(0, size - short_size))

    authorizer = DummyAuthorizer()
    authorizer.add_user("u", password, root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "orbisync test server ready."
    if keep_bytes:
        # Undecodable bytes become lone surrogates on the way in, which the file system
        # calls and the listings turn back into the same bytes.
        Handler.unicode_errors = "surrogateescape"
    Handler.permit_foreign_addresses = False
    if masquerade:
        Handler.masquerade_address = masquerade
    if tls and late_handshake > 0:
        from pyftpdlib.handlers import TLS_DTPHandler

        class LateDtpHandler(TLS_DTPHandler):
            steps = 0

            def _do_ssl_handshake(self):
                # The first step answers the client's hello; the second reads the
                # client's last handshake message (and sends the session tickets).
                self.steps += 1
                if self.steps == 2:
                    time.sleep(late_handshake)
                return super()._do_ssl_handshake()

        Handler.dtp_handler = LateDtpHandler
    if fail_store_after is not None:
        from pyftpdlib.log import logger

        class FailingDtpHandler(Handler.dtp_handler):
            def handle_read(self):
                super().handle_read()
                if self.receive and not self._closed and self.tot_bytes_received >= fail_store_after:
                    self._resp = ("451 Requested action aborted: local error in processing.", logger.debug)
                    self.close()

            # The base class reads through this name, bound to its own handle_read.
            handle_read_event = handle_read

        Handler.dtp_handler = FailingDtpHandler
    if die_store_after is not None:
        class DyingDtpHandler(Handler.dtp_handler):
            def handle_read(self):
                super().handle_read()
                if self.receive and self.tot_bytes_received >= die_store_after:
                    os._exit(1)

            handle_read_event = handle_read

        Handler.dtp_handler = DyingDtpHandler
    if tls:
        Handler.certfile = tls[0]
        Handler.keyfile = tls[1]
        Handler.tls_control_required = True
        Handler.tls_data_required = True

    server = FTPServer(("127.0.0.1", port), Handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
