"""Stand-ins for outside services on 127.0.0.1, and a WAV file to send them."""

import json
import ssl
import threading
import wave
from collections import namedtuple
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

import pytest


class Request(namedtuple("Request", "method path headers body")):
    """One request as the stand-in saw it; `route` is its path without the query."""

    @property
    def route(self):
        return urlsplit(self.path).path


class StandIn:
    """Answers from `routes`: {path with query, or path alone: (status, bytes or JSON value) or a
    function of the Request giving (status, payload) or (status, payload, headers)}; anything
    else: 404. Records every request in `requests`. With `certificate` (a (cert, key) pair of
    PEM files) it speaks HTTPS."""

    def __init__(self, certificate=None):
        self.routes = {}
        self.requests = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                request = Request(self.command, self.path, dict(self.headers), body)
                outer.requests.append(request)
                route = outer.routes.get(self.path, outer.routes.get(request.route, (404, b"")))
                answer = route(request) if callable(route) else route
                status, payload = answer[0], answer[1]
                headers = answer[2] if len(answer) > 2 else {}
                if not isinstance(payload, bytes):
                    payload = json.dumps(payload).encode()
                self.send_response(status)
                if "Content-Type" not in headers:
                    self.send_header("Content-Type", "application/json")
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                try:
                    self.wfile.write(payload)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            do_GET = do_POST = do_PUT = _answer

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.block_on_close = False
        scheme = "http"
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*certificate)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.url = f"{scheme}://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def service():
    """A running stand-in, closed after the test (import this fixture into a test module)."""
    s = StandIn()
    yield s
    s.close()


def write_wav(path, seconds=1.0, rate=8000):
    """A mono 16-bit WAV of a plain saw wave."""
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(range(256)) * int(seconds * rate * 2 / 256))
    return str(path)
