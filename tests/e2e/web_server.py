#!/usr/bin/env python3
"""A small static web server for whole-program runs of fetchwick and for the demo.

It serves the files under --root over HTTP/1.0 on one address and port, the way a plain
web server does, with a few knobs the runs need:

  --rate BYTES      send bodies at about this many bytes per second (to watch the
                    progress window), 0 = as fast as the socket takes them
  --truncate BYTES  announce the whole length but close after this many body bytes
  --head FILE       answer every request with the header lines of FILE (one a line,
                    sent with CR LF) instead of a normal header, then the body of the
                    requested file when it exists
  --log FILE        append "<unix time ns> <method> <path>" for every request, when it
                    arrives, and "<unix time ns> done <path> <bytes sent>" when its
                    answer has been sent

The first line on standard output is "listening on ADDR:PORT", flushed, so callers can
wait for it. SIGTERM stops the server.
"""
import argparse
import http.server
import io
import os
import signal
import socket
import sys
import threading
import time

ARGS = None
LOG_LOCK = threading.Lock()


def log_line(text):
    if not ARGS.log:
        return
    with LOG_LOCK:
        with open(ARGS.log, "a", encoding="utf-8", errors="surrogateescape") as f:
            f.write("%d %s\n" % (time.time_ns(), text))


def body_size(f):
    """Bytes left in a body: a file on disk, or the page of a folder listing."""
    pos = f.tell()
    f.seek(0, io.SEEK_END)
    end = f.tell()
    f.seek(pos)
    return end - pos


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):  # the --log file is the record; keep stderr quiet
        pass

    def raw_path(self):
        # The path as the client sent it (the request handler folds leading slashes).
        words = self.requestline.split()
        return words[1] if len(words) > 1 else self.path

    def do_GET(self):
        log_line("GET %s" % self.raw_path())
        sent = 0
        try:
            if ARGS.head:
                sent = self.answer_scripted()
            else:
                f = self.send_head()
                if f:
                    try:
                        sent = self.send_body(f, body_size(f))
                    finally:
                        f.close()
        except (BrokenPipeError, ConnectionResetError):
            pass
        log_line("done %s %d" % (self.raw_path(), sent))

    def answer_scripted(self):
        with open(ARGS.head, "rb") as f:
            lines = f.read().replace(b"\r\n", b"\n").split(b"\n")
        while lines and lines[-1] == b"":
            lines.pop()
        self.wfile.write(b"".join(line + b"\r\n" for line in lines) + b"\r\n")
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            return 0
        with open(path, "rb") as body:
            return self.send_body(body, body_size(body))

    def send_body(self, f, size):
        limit = size if ARGS.truncate is None else min(size, ARGS.truncate)
        if ARGS.rate <= 0 and limit == size and hasattr(f, "fileno") and not isinstance(f, io.BytesIO):
            self.wfile.flush()
            return self.connection.sendfile(f)
        sent = 0
        start = time.monotonic()
        piece = 4096 if ARGS.rate <= 0 else max(256, min(16384, ARGS.rate // 50))
        while sent < limit:
            data = f.read(min(piece, limit - sent))
            if not data:
                break
            self.wfile.write(data)
            sent += len(data)
            if ARGS.rate > 0:
                ahead = sent / ARGS.rate - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
        return sent

    def finish(self):
        super().finish()
        # The client ends its request with two spare CR LF pairs after the header, which
        # may still be unread. Closing a socket with unread bytes sends a reset, and a
        # reset can throw away the end of the answer before the client has read it. So
        # close gracefully: end our side, then read until the client closes its own.
        try:
            self.connection.shutdown(socket.SHUT_WR)
            self.connection.settimeout(5)
            while self.connection.recv(4096):
                pass
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=80)
    p.add_argument("--root", default=".")
    p.add_argument("--rate", type=int, default=0)
    p.add_argument("--truncate", type=int, default=None)
    p.add_argument("--head", default=None)
    p.add_argument("--log", default=None)
    ARGS = p.parse_args()
    ARGS.root = os.path.abspath(ARGS.root)
    if ARGS.head:
        ARGS.head = os.path.abspath(ARGS.head)
    if ARGS.log:
        ARGS.log = os.path.abspath(ARGS.log)

    def handler(*a, **kw):
        return Handler(*a, directory=ARGS.root, **kw)

    try:
        server = Server((ARGS.bind, ARGS.port), handler)
    except OSError as e:
        print("web_server: cannot listen on %s:%d: %s" % (ARGS.bind, ARGS.port, e), file=sys.stderr)
        return 1
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    host, port = server.server_address[:2]
    print("listening on %s:%d" % (host, port), flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
