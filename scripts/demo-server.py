#!/usr/bin/env python3
"""The demo's download server: python's http.server on 127.0.0.1 serving a folder, which can
answer the first request for one path with "503 Service Unavailable", so that the demo shows
a failed step and its "Try again".

usage: demo-server.py FOLDER [--fail-once PATH]
The first line of output names the port, as http.server's own does."""
import argparse
import functools
import http.server
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--fail-once", metavar="PATH", default=None)
    args = parser.parse_args()
    pending = {args.fail_once} if args.fail_once else set()

    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def do_GET(self):
            if self.path in pending:
                pending.discard(self.path)
                self.send_error(503, "Service Unavailable", "The demo server fails once here.")
                return
            super().do_GET()

    handler = functools.partial(Handler, directory=args.folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
        print(f"Serving HTTP on 127.0.0.1 port {server.server_address[1]} "
              f"(http://127.0.0.1:{server.server_address[1]}/) ...", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    sys.exit(main())
