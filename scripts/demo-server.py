#!/usr/bin/env python3
"""The demo's download server: python's http.server on 127.0.0.1 serving a folder, over TLS
when given a certificate. It answers "Range: bytes=N-" with 206 and the rest of the file, and
can break off the first transfer of one path half-way, so that the demo shows a failed step
and a "Try again" that asks only for the rest.

usage: demo-server.py FOLDER [--break-once PATH] [--cert PEM --key PEM]
The first line of output names the port, as http.server's own does."""
import argparse
import functools
import http.server
import os
import re
import ssl
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--break-once", metavar="PATH", default=None)
    parser.add_argument("--cert", metavar="PEM", default=None)
    parser.add_argument("--key", metavar="PEM", default=None)
    args = parser.parse_args()
    pending = {args.break_once} if args.break_once else set()

    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def do_GET(self):
            path = self.translate_path(self.path)
            if not os.path.isfile(path):
                super().do_GET()
                return
            with open(path, "rb") as f:
                body = f.read()
            first = 0
            match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
            if match:
                first = int(match.group(1))
                if first >= len(body):
                    self.send_response(416)
                    self.send_header("Content-Range", f"bytes */{len(body)}")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {first}-{len(body) - 1}/{len(body)}")
            else:
                self.send_response(200)
            self.send_header("Content-Type", self.guess_type(path))
            self.send_header("Content-Length", str(len(body) - first))
            self.end_headers()
            if self.path in pending and not match:
                pending.discard(self.path)
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.log_message("broke off %s after %d of %d bytes", self.path,
                                 len(body) // 2, len(body))
                self.close_connection = True
                return
            self.wfile.write(body[first:])

    handler = functools.partial(Handler, directory=args.folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
        scheme = "http"
        if args.cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.minimum_version = ssl.TLSVersion.TLSv1_2
            context.load_cert_chain(args.cert, args.key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
            scheme = "https"
        port = server.server_address[1]
        print(f"Serving {scheme.upper()} on 127.0.0.1 port {port} ({scheme}://127.0.0.1:{port}/) ...",
              flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    sys.exit(main())
