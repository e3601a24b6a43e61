#!/usr/bin/env python3
"""Loopback HTTP(S) server for the download tests.

Serves files below --root under a few behaviours chosen by the first path
segment, then prints "PORT <n>" on standard output once it listens:
  /file/NAME        with Content-Length
  /nolength/NAME    no length, the body ends with the connection
  /chunked/NAME     chunked transfer encoding
  /slow/NAME        chunks of 64 KiB, 0.2 s apart (still moving)
  /stall/NAME       half the body, then silence for --stall seconds
  /drop/NAME        announces the whole length, sends half, closes
  /empty            200 with an empty body
  /status/CODE      that status with a small HTML body
  /redirect/N/REST  N redirects (302) ending at /REST
  /to/URL-QUOTED    one redirect to an absolute URL
  /huge/NAME        announces 2^62 bytes, sends the file, closes
  /endless          no length, data until the client goes
  /flaky/K/NAME     the first K requests send half and close; no byte ranges
  /resume/K/NAME    byte ranges offered (206 for "Range: bytes=N-"); the first
                    K requests send half of what they owe and close
  /ignorerange/K/NAME  byte ranges offered but a Range is answered whole; the
                    first K requests send half and close
  /newtag/K/NAME    as /resume, but once the first K requests are over the
                    file's ETag is another ("v2"), pieces included
  /partial/NAME     206 with the first half, whatever the request asked for
  /trickle/NAME     announces the whole length, then 2 bytes a second
  /gateway/CODE/K/NAME  the first K requests get status CODE, then the file
  /validated/NAME   with an ETag and Last-Modified of the file's size and time;
                    304 when If-None-Match (or, without one, If-Modified-Since)
                    matches them
  /requests         what /validated/ answered so far, one "STATUS PATH" a line
Counters of requests are per path, kept for the server's life.
"""
import argparse
import email.utils
import http.server
import os
import shutil
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    stall = 90.0

    counts = {}
    answered = []
    counts_lock = threading.Lock()

    def log_message(self, fmt, *args):
        pass

    def count(self):
        """How many requests for this path came before this one."""
        with self.counts_lock:
            n = self.counts.get(self.path, 0)
            self.counts[self.path] = n + 1
            return n

    def requested_start(self):
        value = self.headers.get("Range", "")
        if value.startswith("bytes=") and value.endswith("-"):
            return int(value[6:-1])
        return None

    def send_part(self, body, start, ranges, drop, etag='"v1"'):
        """The body from start (206) or whole (200); drop sends half of it and closes."""
        part = body[start:]
        self.send_response(206 if start else 200)
        if ranges:
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("ETag", etag)
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
        self.send_header("Content-Length", str(len(part)))
        self.end_headers()
        if drop:
            self.wfile.write(part[: len(part) // 2])
            self.wfile.flush()
            self.close_connection = True
        else:
            self.wfile.write(part)

    def body_of(self, name):
        path = os.path.join(self.root, name)
        with open(path, "rb") as f:
            return f.read()

    def send_file(self, name):
        path = os.path.join(self.root, name)
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/x-gzip")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            if isinstance(self.connection, ssl.SSLSocket):
                shutil.copyfileobj(f, self.wfile, 1 << 20)
                return
            offset = 0
            while offset < size:
                sent = os.sendfile(self.connection.fileno(), f.fileno(), offset, size - offset)
                if sent == 0:
                    break
                offset += sent

    def send_plain(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.lstrip("/").split("/", 1)
        kind = parts[0]
        rest = parts[1] if len(parts) > 1 else ""
        try:
            if kind == "file":
                self.send_file(rest)
            elif kind == "nolength":
                body = self.body_of(rest)
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True
            elif kind == "chunked":
                body = self.body_of(rest)
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                step = 100000
                for i in range(0, len(body), step):
                    piece = body[i:i + step]
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            elif kind in ("slow", "stall", "drop"):
                body = self.body_of(rest)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if kind == "slow":
                    step = 65536
                    for i in range(0, len(body), step):
                        self.wfile.write(body[i:i + step])
                        self.wfile.flush()
                        time.sleep(0.2)
                else:
                    self.wfile.write(body[: len(body) // 2])
                    self.wfile.flush()
                    if kind == "stall":
                        time.sleep(self.stall)
                    self.close_connection = True
            elif kind == "huge":
                body = self.body_of(rest)
                self.send_response(200)
                self.send_header("Content-Length", str(1 << 62))
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True
            elif kind == "endless":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                block = os.urandom(1 << 16)
                while True:
                    self.wfile.write(block)
            elif kind in ("flaky", "resume", "ignorerange", "newtag"):
                k, _, name = rest.partition("/")
                drop = self.count() < int(k)
                body = self.body_of(name)
                start = self.requested_start() if kind in ("resume", "newtag") else None
                etag = '"v2"' if kind == "newtag" and not drop else '"v1"'
                self.send_part(body, start or 0, kind != "flaky", drop, etag)
            elif kind == "partial":
                body = self.body_of(rest)
                half = len(body) // 2
                self.send_response(206)
                self.send_header("Content-Range", "bytes 0-%d/%d" % (half - 1, len(body)))
                self.send_header("Content-Length", str(half))
                self.end_headers()
                self.wfile.write(body[:half])
            elif kind == "trickle":
                body = self.body_of(rest)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                for i in range(0, len(body), 1):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.5)
            elif kind == "gateway":
                code, k, name = rest.split("/", 2)
                if self.count() < int(k):
                    self.send_plain(int(code), b"<html><body>try later</body></html>", [("Content-Type", "text/html")])
                else:
                    self.send_file(name)
            elif kind == "validated":
                st = os.stat(os.path.join(self.root, rest))
                etag = '"%d-%d"' % (st.st_size, st.st_mtime_ns)
                modified = email.utils.formatdate(st.st_mtime, usegmt=True)
                asked = self.headers.get("If-None-Match")
                current = asked == etag if asked is not None else self.headers.get("If-Modified-Since") == modified
                with self.counts_lock:
                    self.answered.append("%d %s" % (304 if current else 200, self.path))
                if current:
                    self.send_plain(304, b"", [("ETag", etag)])
                else:
                    body = self.body_of(rest)
                    self.send_plain(200, body, [("ETag", etag), ("Last-Modified", modified)])
            elif kind == "requests":
                with self.counts_lock:
                    text = "".join(line + "\n" for line in self.answered)
                self.send_plain(200, text.encode())
            elif kind == "empty":
                self.send_plain(200)
            elif kind == "status":
                self.send_plain(int(rest), b"<html><body>error page</body></html>", [("Content-Type", "text/html")])
            elif kind == "redirect":
                n, _, target = rest.partition("/")
                n = int(n)
                where = "/redirect/%d/%s" % (n - 1, target) if n > 1 else "/" + target
                self.send_plain(302, b"", [("Location", where)])
            elif kind == "to":
                self.send_plain(302, b"", [("Location", urllib.parse.unquote(rest))])
            else:
                self.send_plain(404, b"no such behaviour")
        except (BrokenPipeError, ConnectionResetError):
            pass
        except FileNotFoundError:
            self.send_plain(404, b"no such file")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--stall", type=float, default=90.0)
    a = ap.parse_args()
    Handler.root = a.root
    Handler.stall = a.stall
    server = Server(("127.0.0.1", 0), Handler)
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
