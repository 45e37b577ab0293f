"""A stand-in for the connectivity probe's address: a tiny HTTP server on 127.0.0.1 that answers
every GET with a status of its choice and counts the requests."""

import http.server
import threading


class ProbeServer:
    def __init__(self, status=204):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                hits.append(self.path)
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()

        # One serving thread that answers each probe itself: a handler thread of its own would be
        # ending just as the executor forks its crawl child, and under AddressSanitizer (whose
        # allocator has no fork handling) a fork during a thread's exit can leave the child
        # waiting forever on an allocator lock.
        self.httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# Nothing listens on port 1 of the loopback address: the connection is refused at once.
UNREACHABLE = "http://127.0.0.1:1/"
