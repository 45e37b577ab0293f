"""Large loopback sites served by nginx, for crawls of hundreds of thousands of pages: a link tree
whose pages nginx writes itself, and a sitemap index whose sitemaps are files.

    with LinkTree(tmp_path, depth=5) as site:       # 10**0 + ... + 10**5 pages under /t/
        crawl(site.url("/t/"))
    with SitemapSite(tmp_path, sitemaps=2, per_sitemap=50_000) as site:
        crawl(site.url("/index.xml"))               # site.page_urls() lists every page
"""

import os
import shutil
import socket
import subprocess
import textwrap
import time

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
FANOUT = 10


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NginxSite:
    """nginx on 127.0.0.1 serving the folder `root`/site, with `locations` (nginx configuration
    text, where "{origin}" stands for the site's origin) in its server block."""

    def __init__(self, root, locations=""):
        self.root = os.fspath(root)
        self.port = _free_port()
        self.origin = f"http://127.0.0.1:{self.port}"
        os.makedirs(os.path.join(self.root, "site"), exist_ok=True)
        os.makedirs(os.path.join(self.root, "tmp"), exist_ok=True)
        self.locations = locations.replace("{origin}", self.origin)
        self.proc = None

    def url(self, path):
        return self.origin + path

    def start(self):
        root = self.root
        conf = os.path.join(root, "nginx.conf")
        with open(conf, "w") as f:
            f.write(textwrap.dedent(f"""
                worker_processes 2;
                daemon off;
                pid {root}/nginx.pid;
                error_log {root}/error.log;
                {"user root;" if os.geteuid() == 0 else ""}
                events {{ worker_connections 1024; }}
                http {{
                    access_log off;
                    types {{ text/html html; application/xml xml; }}
                    default_type text/html;
                    keepalive_requests 10000000;
                    client_body_temp_path {root}/tmp; proxy_temp_path {root}/tmp; fastcgi_temp_path {root}/tmp;
                    uwsgi_temp_path {root}/tmp; scgi_temp_path {root}/tmp;
                    server {{
                        listen 127.0.0.1:{self.port};
                        root {root}/site;
                        {self.locations}
                    }}
                }}
            """))
        os.chmod(root, 0o755)
        self.proc = subprocess.Popen([NGINX, "-c", conf, "-p", root], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.1).close()
                return self
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
        self.stop()
        with open(os.path.join(root, "error.log")) as f:
            raise RuntimeError(f"nginx did not start: {f.read()}")

    def stop(self):
        if self.proc is not None:
            self.proc.terminate()
            self.proc.wait()
            self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class LinkTree(NginxSite):
    """Pages /t/<digits>, each linking (by absolute URL) to its FANOUT children, its path with one
    more digit, down to `depth` digits; below the first digits listed in `deeper`, one level
    further. /tree.xml is a sitemap that lists the root, /t/. `pages` counts the tree's pages."""

    def __init__(self, root, depth, deeper=""):
        links = "".join(f'<a href=\\"{{origin}}/t/$1{d}\\">{d}</a>' for d in range(FANOUT))
        page = f'return 200 "<html><body><h1>$1</h1>{links}</body></html>";'
        deep = f'location ~ "^/t/([{deeper}][0-9]{{{{{depth - 1}}}}})$" {{{{ {page} }}}}' if deeper else ""
        super().__init__(root, f"""
            location ~ "^/t/([0-9]{{{{0,{depth - 1}}}}})$" {{{{ {page} }}}}
            {deep}
            location ~ "^/t/[0-9]+$" {{{{ return 200 "<html><body><p>leaf</p></body></html>"; }}}}
        """.replace("{{", "{").replace("}}", "}"))
        self.pages = sum(FANOUT ** k for k in range(depth + 1)) + len(deeper) * FANOUT ** depth
        ns = 'xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"'
        with open(os.path.join(self.root, "site", "tree.xml"), "w") as f:
            f.write(f'<?xml version="1.0" encoding="UTF-8"?><urlset {ns}><url><loc>{self.origin}/t/</loc></url></urlset>')


class SitemapSite(NginxSite):
    """/index.xml lists `sitemaps` sitemaps of `per_sitemap` pages each; every page is a small
    HTML page without links."""

    def __init__(self, root, sitemaps, per_sitemap):
        super().__init__(root, """
            location /page/ { return 200 "<html><body><p>page</p></body></html>"; }
        """)
        self.sitemaps, self.per_sitemap = sitemaps, per_sitemap
        site = os.path.join(self.root, "site")
        os.makedirs(os.path.join(site, "sm"), exist_ok=True)
        ns = 'xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"'
        with open(os.path.join(site, "index.xml"), "w") as f:
            f.write(f'<?xml version="1.0" encoding="UTF-8"?><sitemapindex {ns}>')
            f.writelines(f"<sitemap><loc>{self.origin}/sm/{i}.xml</loc></sitemap>" for i in range(sitemaps))
            f.write("</sitemapindex>")
        for i in range(sitemaps):
            with open(os.path.join(site, "sm", f"{i}.xml"), "w") as f:
                f.write(f'<?xml version="1.0" encoding="UTF-8"?><urlset {ns}>')
                f.writelines(f"<url><loc>{url}</loc></url>" for url in self._urls(i))
                f.write("</urlset>")

    def _urls(self, i):
        return (f"{self.origin}/page/{i}-{j}" for j in range(self.per_sitemap))

    def page_urls(self):
        return {url for i in range(self.sitemaps) for url in self._urls(i)}
