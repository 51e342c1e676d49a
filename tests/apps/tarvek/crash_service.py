#!/usr/bin/python3
"""A scripted crash-report service for Tarvek's tests.

usage: crash_service.py FOLDER SCRIPT.json [CERT.pem KEY.pem]

Listens on 127.0.0.1 (an ephemeral port, written to FOLDER/port), answers
one request per step of the script and saves each request's raw bytes as
FOLDER/request-N.bin. Steps:
  {"status": 200, "body": "text"}   an HTTP/1.1 reply (Connection: close)
  {"do": "silent"}                   read the request, answer nothing until
                                     the client goes away (at most "seconds",
                                     60 by default)
  {"do": "reset"}                    read the request, then reset (RST)
  {"do": "garbage"}                  answer "HELLO" and a blank line
  {"do": "close"}                    close without answering
Stops after the last step, when FOLDER/stop appears (the client is done,
whatever steps it did not take), or after 60 s (CRASH_SERVICE_SECONDS in
the environment sets another time). Headers are read as raw bytes
(socketserver), since http.server would normalise them.
"""
import json
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

folder, script_path = sys.argv[1], sys.argv[2]
with open(script_path) as f:
    script = json.load(f)
tls = None
if len(sys.argv) >= 5:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[3], sys.argv[4])

count = [0]
done = threading.Event()


def read_request(sock):
    # bytearray: appending is linear (a 9 MB upload arrives in ~16 KB pieces).
    data = bytearray()
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return bytes(data)
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    length = 0
    for line in bytes(data[:end - 4]).split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(data) - end < length:
        chunk = sock.recv(1 << 20)
        if not chunk:
            break
        data += chunk
    return bytes(data)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        if tls is not None:
            try:
                sock = tls.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                # A client that refused the certificate: its step is used up.
                count[0] += 1
                if count[0] >= len(script):
                    done.set()
                return
        n = count[0]
        count[0] += 1
        step = script[n] if n < len(script) else {"do": "close"}
        sock.settimeout(30)
        request = read_request(sock)
        with open(os.path.join(folder, "request-%d.bin" % (n + 1)), "wb") as f:
            f.write(request)
        what = step.get("do")
        if what == "silent":
            # Until the client gives up and closes the connection.
            sock.settimeout(step.get("seconds", 60))
            try:
                while sock.recv(65536):
                    pass
            except OSError:
                pass
        elif what == "reset":
            raw = self.request
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            # Closed here: socketserver would shut the sending side down
            # first, and the client would see an orderly end before the RST.
            raw.close()
        elif what == "garbage":
            sock.sendall(b"HELLO\r\n\r\n")
        elif what != "close":
            body = step.get("body", "").encode("utf-8")
            reply = b"HTTP/1.1 %d X\r\nContent-Length: %d\r\nConnection: close\r\n" % (
                step["status"], len(body))
            if "location" in step:
                reply += b"Location: " + step["location"].encode() + b"\r\n"
            sock.sendall(reply + b"\r\n" + body)
        if count[0] >= len(script):
            done.set()


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
threading.Thread(target=server.serve_forever, daemon=True).start()
end = time.monotonic() + float(os.environ.get("CRASH_SERVICE_SECONDS", "60"))
stop = os.path.join(folder, "stop")
while not done.wait(0.05) and not os.path.exists(stop) and time.monotonic() < end:
    pass
time.sleep(0.2)
server.shutdown()
