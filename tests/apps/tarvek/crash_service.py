#!/usr/bin/python3
"""A scripted crash-report service for Tarvek's tests.

usage: crash_service.py FOLDER SCRIPT.json [CERT.pem KEY.pem]

Listens on 127.0.0.1 (an ephemeral port, written to FOLDER/port), answers
one request per step of the script and saves each request's raw bytes as
FOLDER/request-N.bin. Steps:
  {"status": 200, "body": "text"}   an HTTP/1.1 reply (Connection: close)
  {"status": 200, "first": "text", "body": "text"}
                                     the same, with the body "first" for a
                                     first request (?do=first): for runs
                                     at once, whose requests come in any
                                     order
  {"do": "silent"}                   read the request, answer nothing until
                                     the client goes away or the service ends
  {"do": "reset"}                    read the request, then reset (RST)
  {"do": "garbage"}                  answer "HELLO" and a blank line
  {"do": "close"}                    close without answering
Stops after the last step, when FOLDER/stop appears (the client is done,
whatever steps it did not take), or after 60 s (CRASH_SERVICE_SECONDS in
the environment sets another time). Headers are read as raw bytes
(socketserver), since http.server would normalise them.

FOLDER/uploads.txt gets one line "N whole" or "N broken: WHY" for every
request that carries an archive as "upload_file": whole when Python's
zipfile reads it as one archive of at least one member and every member
passes its CRC check.

FOLDER/outcomes.txt gets one line "N WHAT T" for every request over plain
HTTP once its step is over, T being the time on the monotonic clock (the
clock of C++'s steady_clock) when the step acted:
  answered  the step acted while the client waited, and the client took
            the whole answer
  dropped   the client had gone when the step was to act, or it closed
            without reading the answer (the answer came after it gave up)
  left      a silent step: the client went away (T: when it went)
  held      a silent step: the service ended with the client still there
"""
import io
import json
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import zipfile

folder, script_path = sys.argv[1], sys.argv[2]
with open(script_path) as f:
    script = json.load(f)
tls = None
if len(sys.argv) >= 5:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[3], sys.argv[4])

count = [0]
over = [0]  # steps whose handling has ended
done = threading.Event()
ending = threading.Event()
record_lock = threading.Lock()
outcomes = os.path.join(folder, "outcomes.txt")
open(outcomes, "w").close()
open(os.path.join(folder, "uploads.txt"), "w").close()


def record(n, what, at):
    with record_lock, open(outcomes, "a") as f:
        f.write("%d %s %.6f\n" % (n + 1, what, at))


def check_upload(n, request):
    """Records whether the archive a request uploads is whole."""
    head, _, body = request.partition(b"\r\n\r\n")
    boundary = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-type" and b"boundary=" in value:
            boundary = value.split(b"boundary=", 1)[1].strip()
    part = body.find(b'name="upload_file"')
    if boundary is None or part < 0:
        return
    start = body.find(b"\r\n\r\n", part)
    end = body.rfind(b"\r\n--" + boundary)
    verdict = "whole"
    if start < 0 or end < start:
        verdict = "broken: no archive part"
    else:
        try:
            with zipfile.ZipFile(io.BytesIO(body[start + 4:end])) as z:
                bad = z.testzip()
                if bad is not None:
                    verdict = "broken: member %s fails its CRC check" % bad
                elif not z.infolist():
                    verdict = "broken: no member"
        except Exception as e:  # anything zipfile refuses
            verdict = "broken: %s" % str(e).replace("\n", " ")
    with record_lock, open(os.path.join(folder, "uploads.txt"), "a") as f:
        f.write("%d %s\n" % (n + 1, verdict))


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


def step_over():
    """A step's handling has ended: the service is done once every step's
    has (not when the last request arrives, while an earlier handler may
    still wait for its client to go)."""
    with record_lock:
        over[0] += 1
        if over[0] >= len(script):
            done.set()


def gone(sock):
    """The client has closed its end (or reset the connection) already."""
    # Not waiting: a socket with a time-out would wait for something to read.
    sock.settimeout(0)
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        sock.settimeout(30)


def await_end(sock):
    """Until the client ends the connection, or the service ends: "end"
    after an orderly end, "reset" after a reset (on Linux a client that
    closes with data unread resets), "on" when the service ended first."""
    sock.settimeout(0.05)
    while True:
        # The client first: it may have ended before the service did.
        try:
            if sock.recv(65536):
                continue
        except socket.timeout:
            if ending.is_set():
                return "on"
            continue
        except OSError:
            return "reset"
        # Data sent after the client's end is answered by a reset, kept
        # as the socket's error.
        return "reset" if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) else "end"


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        if tls is not None:
            try:
                sock = tls.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                # A client that refused the certificate: its step is used up.
                with record_lock:
                    count[0] += 1
                step_over()
                return
        with record_lock:
            n = count[0]
            count[0] += 1
        step = script[n] if n < len(script) else {"do": "close"}
        sock.settimeout(30)
        request = read_request(sock)
        with open(os.path.join(folder, "request-%d.bin" % (n + 1)), "wb") as f:
            f.write(request)
        check_upload(n, request)
        what = step.get("do")
        # Over TLS the client's end is not looked at (nor recorded).
        plain = tls is None
        at = time.monotonic()
        outcome = "answered"
        if what == "silent":
            # Until the client gives up and closes the connection.
            outcome = "held" if await_end(sock) == "on" else "left"
            at = time.monotonic()
        elif plain and gone(sock):
            outcome = "dropped"
        elif what == "reset":
            raw = self.request
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            # Closed here: socketserver would shut the sending side down
            # first, and the client would see an orderly end before the RST.
            raw.close()
        elif what != "close":
            if what == "garbage":
                reply = b"HELLO\r\n\r\n"
            else:
                first = b"do=first" in request.split(b"\r\n", 1)[0]
                body = step.get("first" if first and "first" in step else "body", "")
                body = body.encode("utf-8")
                reply = b"HTTP/1.1 %d X\r\nContent-Length: %d\r\nConnection: close\r\n" % (
                    step["status"], len(body))
                if "location" in step:
                    reply += b"Location: " + step["location"].encode() + b"\r\n"
                reply += b"\r\n" + body
            sock.sendall(reply)
            if plain:
                sock.shutdown(socket.SHUT_WR)
                if await_end(sock) == "reset":
                    outcome = "dropped"
        if plain:
            record(n, outcome, at)
        step_over()


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    # server_close() waits for the handlers, so that every outcome is kept.
    daemon_threads = False
    block_on_close = True


server = Server(("127.0.0.1", 0), Handler)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
threading.Thread(target=server.serve_forever, daemon=True).start()
end = time.monotonic() + float(os.environ.get("CRASH_SERVICE_SECONDS", "60"))
stop = os.path.join(folder, "stop")
while not done.wait(0.05) and not os.path.exists(stop) and time.monotonic() < end:
    pass
ending.set()
server.shutdown()
server.server_close()
