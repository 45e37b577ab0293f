"""A loopback test site for the crawl tests: two servers on 127.0.0.1 (the second reached as
"localhost", an outside site), generated pages, redirects, errors, slow pages, robots.txt and
sitemaps. Each server counts the hits per path and the most requests it had in flight."""

import gzip
import http.server
import socket
import threading
import time
from urllib.parse import parse_qs, urlsplit


class SiteState:
    def __init__(self):
        self.lock = threading.Lock()
        self.hits = {}
        self.in_flight = 0
        self.max_in_flight = 0
        self.user_agents = set()


def _page(title, links=(), extra=""):
    anchors = "".join(f'<a href="{href}">{text}</a>\n' for href, text in links)
    return f"<html><head><title>{title}</title>{extra}</head><body><h1>{title}</h1>\n{anchors}</body></html>"


def site_pages(base, other):
    """path -> (status, headers, body bytes) of the main site; `base` is its origin, `other` the
    outside site's."""
    pages = {}

    def html(path, title, links=(), extra="", ctype="text/html; charset=utf-8"):
        pages[path] = (200, {"Content-Type": ctype}, _page(title, links, extra).encode())

    html("/index.html", "Index", [
        ("page1.html", "relative"),
        (f"{base}/page2.html", "absolute"),
        ("//" + base.split("//", 1)[1] + "/page3.html", "protocol-relative"),
        ("mailto:someone@example.org", "mail"),
        (f"{other}/outside.html", "outside"),
        ("/redirect?to=/final.html", "redirect"),
        ("/missing.html", "missing"),
        ("/error.html", "error"),
        ("/base/page.html", "base"),
        ("/files/report.pdf", "pdf"),
        ("/notes.txt", "notes"),
    ])
    html("/page1.html", "Page 1", [("index.html", "back home"), ("page2.html", "two")])
    html("/page2.html", "Page 2", [("page1.html", "one")])
    html("/page3.html", "Page 3")
    html("/final.html", "Final")
    html("/base/page.html", "Base", [("target.html", "target")], extra='<base href="/based/">')
    html("/based/target.html", "Based target")
    html("/private/secret.html", "Secret")
    html("/upper.html", "Upper", ctype="TEXT/HTML")
    html("/xhtml.html", "XHTML", ctype="application/xhtml+xml")
    pages["/notypes.html"] = (200, {}, _page("No type").encode())
    pages["/notes.txt"] = (200, {"Content-Type": "text/plain"}, b"just notes")
    pages["/files/report.pdf"] = (200, {"Content-Type": "application/pdf"}, b"%PDF-1.4 not really")
    pages["/missing.html"] = (404, {"Content-Type": "text/html"}, b"<html>gone</html>")
    pages["/robots.txt"] = (200, {"Content-Type": "text/plain"},
                            f"User-agent: *\nDisallow: /private/\nSitemap: {base}/sitemap_index.xml\n".encode())
    urlset1 = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9" xmlns:xhtml="http://www.w3.org/1999/xhtml">\n'
        f'<url><loc>{base}/page1.html</loc>'
        f'<xhtml:link rel="alternate" hreflang="de" href="{base}/page1-de.html"/></url>\n'
        f'<url><loc>{base}/private/secret.html</loc></url>\n'
        f'<url><loc>{base}/page2.html</loc></url>\n'
        f'<url><loc>{base}/page1.html</loc></url>\n'
        '</urlset>\n')
    urlset2 = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n'
        f'<url><loc>{base}/page3.html</loc></url>\n'
        f'<url><loc>{base}/redirect?to=/final.html</loc></url>\n'
        '</urlset>\n')
    index = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<sitemapindex xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n'
        f'<sitemap><loc>{base}/sitemap1.xml</loc></sitemap>\n'
        f'<sitemap><loc>{base}/sitemap2.xml.gz</loc></sitemap>\n'
        '</sitemapindex>\n')
    pages["/sitemap_index.xml"] = (200, {"Content-Type": "application/xml"}, index.encode())
    pages["/sitemap1.xml"] = (200, {"Content-Type": "application/xml"}, urlset1.encode())
    pages["/sitemap2.xml.gz"] = (200, {"Content-Type": "application/x-gzip"}, gzip.compress(urlset2.encode()))
    pages["/page1-de.html"] = (200, {"Content-Type": "text/html"}, _page("Seite 1").encode())
    pages["/not_a_sitemap"] = (200, {"Content-Type": "text/plain"}, b"this is no sitemap")
    return pages


def outside_pages():
    return {"/outside.html": (200, {"Content-Type": "text/html"}, _page("Outside", [("/outside2.html", "more")]).encode()),
            "/outside2.html": (200, {"Content-Type": "text/html"}, _page("Outside 2").encode())}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # headers and body leave in two writes: without this, each answer waits for a delayed ACK
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        state = self.server.state
        parts = urlsplit(self.path)
        key = parts.path + ("?" + parts.query if parts.query else "")
        with state.lock:
            state.hits[key] = state.hits.get(key, 0) + 1
            state.in_flight += 1
            state.max_in_flight = max(state.max_in_flight, state.in_flight)
            state.user_agents.add(self.headers.get("User-Agent"))
        try:
            self._answer(parts)
        finally:
            with state.lock:
                state.in_flight -= 1

    def _send(self, status, headers, body):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _answer(self, parts):
        path = parts.path
        query = parse_qs(parts.query)
        if path == "/redirect":
            self._send(302, {"Location": query.get("to", ["/"])[0]}, b"")
            return
        if path == "/error.html":
            self._send(500, {"Content-Type": "text/html"}, b"<html>broken</html>")
            return
        if path.startswith("/slow/"):
            time.sleep(float(query.get("s", ["0.3"])[0]))
            self._send(200, {"Content-Type": "text/html"}, _page("Slow " + path).encode())
            return
        dynamic = self.server.dynamic(path, query) if self.server.dynamic else None
        if dynamic is not None:
            self._send(*dynamic)
            return
        page = self.server.pages.get(path if not parts.query else path + "?" + parts.query) or self.server.pages.get(path)
        if page is None:
            self._send(404, {"Content-Type": "text/html"}, b"<html>not found</html>")
            return
        self._send(*page)


class _Quiet(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early (a cancelled download) is no error of the site


class Server:
    """A threading HTTP server on 127.0.0.1 with a page table; `url(path)` uses `host`."""

    def __init__(self, pages=None, host="127.0.0.1", dynamic=None):
        self.httpd = _Quiet(("127.0.0.1", 0), _Handler)
        self.httpd.daemon_threads = True
        self.httpd.state = SiteState()
        self.httpd.pages = pages or {}
        self.httpd.dynamic = dynamic
        self.host = host
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True)

    @property
    def origin(self):
        return f"http://{self.host}:{self.port}"

    def url(self, path):
        return self.origin + path

    @property
    def state(self):
        return self.httpd.state

    def hits(self, path):
        return self.state.hits.get(path, 0)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Trickle:
    """A stand-in whose pages (any path) of `size` bytes arrive in `steps` slices `pause` seconds
    apart, so that several are in flight at once; `use_gzip` sends each as a gzip stream of the
    same decoded size. `send_buffer` (bytes) bounds what each connection's socket holds for a
    client that does not read, so that a page it leaves waiting waits at the server."""

    def __init__(self, size, use_gzip=False, steps=20, pause=0.02, send_buffer=None):
        plain = b"<p>" + b"a" * (size - 3)
        data = gzip.compress(plain) if use_gzip else plain

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                if send_buffer:
                    self.request.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, send_buffer)
                super().setup()

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                if use_gzip:
                    self.send_header("Content-Encoding", "gzip")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                step = max(1, len(data) // steps)
                try:
                    for at in range(0, len(data), step):
                        self.wfile.write(data[at:at + step])
                        self.wfile.flush()
                        time.sleep(pause)
                except OSError:
                    pass

        class Listener(_Quiet):
            request_queue_size = 64  # many clients connect at once: none waits for a second try

        self.httpd = Listener(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
