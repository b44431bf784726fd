#!/usr/bin/python3
"""The FTP client tests' loopback server (pyftpdlib).

Usage: FtpTestServer.py ROOT LOGFILE [--tls CERT KEY] [--masquerade ADDRESS]

Listens on 127.0.0.1 at a port the kernel picks and prints "PORT <n>" once it listens.
User "u" with password "p" may do anything inside ROOT. Every command the server
receives is appended to LOGFILE as one line (PASS with its argument replaced by "*").
With --tls the server offers AUTH TLS with that certificate and key and requires TLS on
the control and data connections; --masquerade makes PASV answers name another
address.
"""

import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

log_lock = threading.Lock()


def main():
    args = sys.argv[1:]
    root, log_path = args[0], args[1]
    tls = None
    masquerade = None
    i = 2
    while i < len(args):
        if args[i] == "--tls":
            tls = (args[i + 1], args[i + 2])
            i += 3
        elif args[i] == "--masquerade":
            masquerade = args[i + 1]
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

    authorizer = DummyAuthorizer()
    authorizer.add_user("u", "p", root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "orbisync test server ready."
    Handler.permit_foreign_addresses = False
    if masquerade:
        Handler.masquerade_address = masquerade
    if tls:
        Handler.certfile = tls[0]
        Handler.keyfile = tls[1]
        Handler.tls_control_required = True
        Handler.tls_data_required = True

    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
