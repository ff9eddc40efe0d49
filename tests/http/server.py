#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the HTTP cases: prints its port on
the first line of its output, then serves until it is killed."""
import http.server
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    count = 0  # requests of /count so far

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def stream(self, pieces, pause=0.0, headers=()):
        """Sends a 200 reply with no length whose body is the pieces, with a
        pause before each, until they run out or the client goes away."""
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            for piece in pieces:
                if pause:
                    time.sleep(pause)
                self.wfile.write(piece)
                self.wfile.flush()
        except OSError:
            pass

    def serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        sent = self.rfile.read(length) if length else b""
        path = self.path
        if path == "/text":
            self.reply(200, b"hello\r\nworld\rend", [("Content-Type", "text/plain")])
        elif path == "/utf8":
            self.reply(200, "d\u00e9j\u00e0 \u20ac".encode() + b"\xff")
        elif path == "/binary":
            self.reply(200, bytes([0, 255, 13, 10]))
        elif path == "/lines":
            self.reply(200, b"a\r\n\r\nb\n")
        elif path == "/echo":
            names = ["X-Test", "Content-Type", "Accept-Charset", "User-Agent"]
            seen = "|".join(self.headers.get(n) or "-" for n in names)
            self.reply(200, (self.command + "|" + seen + "|").encode() + sent)
        elif path.startswith("/status/"):
            self.reply(int(path[8:]), b"status body")
        elif path == "/redirect":
            self.reply(302, b"", [("Location", "/text")])
        elif path == "/loop":
            self.reply(302, b"", [("Location", "/loop")])
        elif path == "/dup":
            self.reply(200, b"dup", [("X-Twice", "one"), ("X-Twice", "two"), ("X-Tight", "v")])
        elif path == "/script":
            self.reply(200, b'Kiv [Title: "remote"]\n1 + 2\n', [("Content-Type", "text/plain")])
        elif path == "/count":
            Handler.count += 1
            self.reply(200, str(Handler.count).encode())
        elif path == "/big":
            self.reply(200, b"0123456789" * 500000)
        elif path == "/surrogate":
            self.reply(200, b"a\xed\xa0\x80b")
        elif path == "/latin1":
            self.reply(200, b"caf\xe9", [("Content-Type", "text/plain; charset=iso-8859-1")])
        # Replies that never end, never come, come a byte at a time or end
        # early: the limits of a request stop each of them.
        elif path == "/endless":
            self.stream(iter(lambda: b"x" * 65536, None))
        elif path == "/huge":
            # Announces more than any limit, then sends a little.
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(b"x" * 1000)
            except OSError:
                pass
        elif path == "/silent":
            # Takes the request and answers nothing for a minute.
            self.close_connection = True
            time.sleep(60)
        elif path == "/drip":
            self.stream(iter(lambda: b"x", None), pause=0.5)
        elif path == "/endless-headers":
            self.send_response(200)
            self.close_connection = True
            try:
                for i in range(1 << 30):
                    self.send_header("X-Filler-%d" % i, "y" * 1000)
                    self.flush_headers()
            except OSError:
                pass
        elif path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.close_connection = True
            self.wfile.write(b"only ten b")
        else:
            self.reply(404, b"no such page")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = serve


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-reply is no news here


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
