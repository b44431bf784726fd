#!/usr/bin/python3
"""An FTP server over TLS (AUTH TLS) that keeps talking on a data connection after an upload.

Usage: FtpChattyTlsServer.py CERT KEY SECONDS

Listens on 127.0.0.1 at a port the kernel picks and prints "PORT <n>" once it listens.
It takes one client: any login, then the commands of a TLS login and EPSV and STOR.
Once an upload's data connection has ended (the client's closing alert), the server
sends a byte on that connection every tenth of a second, for SECONDS at most, and
answers the STOR on the control connection only once the client has closed the data
connection (or the SECONDS have passed): a client that waits for the data connection to
fall quiet before it reads the reply waits that long.
"""

import os
import socket
import ssl
import sys
import time


def main():
    cert, key, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    listener.settimeout(60)
    control, _ = listener.accept()
    control.settimeout(60)
    passive = None

    def send(text):
        control.sendall((text + "\r\n").encode())

    def lines():
        buffered = b""
        while True:
            while b"\n" not in buffered:
                more = control.recv(4096)
                if not more:
                    return
                buffered += more
            line, buffered = buffered.split(b"\n", 1)
            yield line.rstrip(b"\r").decode("utf-8", "replace")

    send("220 chatty server ready.")
    reader = lines()
    for line in reader:
        verb, _, argument = line.partition(" ")
        verb = verb.upper()
        if verb == "AUTH":
            send("234 AUTH TLS successful.")
            control = context.wrap_socket(control, server_side=True)
            reader = lines()
            break
        send("500 Unknown command.")
    for line in reader:
        verb, _, argument = line.partition(" ")
        verb = verb.upper()
        if verb == "USER":
            send("331 Password required.")
        elif verb == "PASS":
            send("230 Logged in.")
        elif verb == "FEAT":
            control.sendall(b"211-Features:\r\n EPSV\r\n UTF8\r\n PBSZ\r\n PROT\r\n211 End\r\n")
        elif verb in ("OPTS", "PBSZ", "PROT", "TYPE", "NOOP"):
            send("200 OK.")
        elif verb == "EPSV":
            passive = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            passive.bind(("127.0.0.1", 0))
            passive.listen(1)
            passive.settimeout(30)
            send("229 Entering extended passive mode (|||%d|)." % passive.getsockname()[1])
        elif verb == "STOR" and passive is not None:
            send("150 Ready.")
            raw, _ = passive.accept()
            passive.close()
            passive = None
            raw.settimeout(30)
            data = context.wrap_socket(raw, server_side=True)
            try:
                while data.recv(65536):
                    pass
            except (ssl.SSLError, OSError):
                pass
            # The upload has ended: talk on, below the TLS records, until the client
            # closes its side.
            fd = data.fileno()
            until = time.monotonic() + seconds
            while time.monotonic() < until:
                try:
                    os.write(fd, b"x")
                except OSError:
                    break
                time.sleep(0.1)
            data.close()
            send("226 Transfer complete.")
        elif verb == "QUIT":
            send("221 Bye.")
            return
        else:
            send("502 Not implemented.")


if __name__ == "__main__":
    main()
