#!/usr/bin/env python3
"""A small HTTP file server on loopback for the model download tests and benchmarks.

Serves files from --root. The first path segment holds options (comma separated, "-" for
none); the rest names the file:  GET /<options>/<file>

  norange     ignore Range and If-Range, always answer 200 with the whole file
  noetag      send no ETag            nolastmod   send no Last-Modified
  weaketag    send the ETag as a weak validator
  status=N    answer status N with a small body
  hold=N      a response that starts before byte N stops after byte N and keeps the
              connection open, sending nothing more, until the client goes away
  drop=N      a response that starts before byte N closes the connection after byte N
              (hold and drop act once per path; later requests are served in full)
  redirect    answer 302 to the same file without this option
  rate=N      send the body at about N bytes per second

The validator follows the file: replacing or rewriting it changes the ETag.
Prints the chosen port on the first line of standard output. Every request is appended to
--log as one JSON line. Stops on SIGTERM or when standard input closes.
"""
import argparse
import email.utils
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOLD_LIMIT_SECONDS = 60


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def log_request_line(self, status):
        if not self.server.log_path:
            return
        entry = {
            "path": self.path,
            "range": self.headers.get("Range"),
            "if_range": self.headers.get("If-Range"),
            "status": status,
        }
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def small_reply(self, status, body, extra=None):
        data = body.encode()
        self.log_request_line(status)
        self.send_response(status)
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        parts = self.path.split("?")[0].lstrip("/").split("/", 1)
        if len(parts) != 2:
            return self.small_reply(404, "Not found\n")
        options = {}
        for item in parts[0].split(","):
            if item and item != "-":
                key, _, value = item.partition("=")
                options[key] = value
        name = parts[1]
        if "/" in name or name.startswith("."):
            return self.small_reply(404, "Not found\n")
        if "status" in options:
            return self.small_reply(int(options["status"]), "Entry not found\n")
        if "redirect" in options:
            rest = ",".join(i for i in parts[0].split(",") if i != "redirect") or "-"
            return self.small_reply(302, "Found\n", {"Location": "/%s/%s" % (rest, name)})
        path = os.path.join(self.server.root, name)
        try:
            f = open(path, "rb")
        except OSError:
            return self.small_reply(404, "Entry not found\n")
        with f:
            st = os.fstat(f.fileno())
            size = st.st_size
            etag = '"%x-%x-%x"' % (size, st.st_mtime_ns, st.st_ino)
            if "weaketag" in options:
                etag = "W/" + etag
            last_modified = email.utils.formatdate(st.st_mtime, usegmt=True)
            start, end = 0, size
            status = 200
            wanted = self.headers.get("Range")
            if wanted and "norange" not in options:
                if_range = self.headers.get("If-Range")
                if if_range is None:
                    same = True
                elif if_range.startswith('"') or if_range.startswith("W/"):
                    # Weak validators never satisfy If-Range.
                    same = "noetag" not in options and if_range == etag and not etag.startswith("W/")
                else:
                    same = "nolastmod" not in options and if_range == last_modified
                if same and wanted.startswith("bytes="):
                    first, _, last = wanted[6:].partition("-")
                    start = int(first)
                    if last:
                        end = min(size, int(last) + 1)
                    if start >= size:
                        return self.small_reply(416, "Range not satisfiable\n",
                                                {"Content-Range": "bytes */%d" % size})
                    status = 206
            self.log_request_line(status)
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(end - start))
            self.send_header("Accept-Ranges", "none" if "norange" in options else "bytes")
            if "noetag" not in options:
                self.send_header("ETag", etag)
            if "nolastmod" not in options:
                self.send_header("Last-Modified", last_modified)
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size))
            self.end_headers()
            self.wfile.flush()

            stop_at = end
            mode = None
            for key in ("hold", "drop"):
                if key in options and start < int(options[key]) < end:
                    with self.server.log_lock:
                        if self.path in self.server.spent:
                            continue
                        self.server.spent.add(self.path)
                    stop_at, mode = int(options[key]), key
            self.send_range(f, start, stop_at, int(options.get("rate", "0")))
            if mode == "hold":
                self.connection.settimeout(HOLD_LIMIT_SECONDS)
                try:
                    while self.connection.recv(65536):
                        pass
                except OSError:
                    pass
                self.close_connection = True
            elif mode == "drop":
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def send_range(self, f, start, stop, rate=0):
        try:
            offset = start
            began = time.monotonic()
            while offset < stop:
                count = stop - offset
                if rate > 0:
                    # Paced in slices of 1/50 s so that a download lasts long enough to be
                    # interrupted at chosen instants.
                    count = min(count, max(1, rate // 50))
                    ahead = (offset - start) / rate - (time.monotonic() - began)
                    if ahead > 0:
                        time.sleep(ahead)
                sent = self.connection.sendfile(f, offset, count)
                if not sent:
                    break
                offset += sent
        except OSError:
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that go away mid-body (pauses, aborted transfers) are part of the tests.
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", default="")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.abspath(args.root)
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.spent = set()
    print(server.server_address[1], flush=True)

    def watch_stdin():
        # The parent going away (its end of the pipe closing) stops the server too.
        try:
            while sys.stdin.buffer.read(1):
                pass
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
