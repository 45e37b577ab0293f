"""Crawl benchmark: a 5,000-page site served by nginx on 127.0.0.1, crawled with link following by
our crawl framework and by the peer (Debian's python3-scrapy) with equal settings (concurrency
16, no throttle, no robots.txt, HTTP/1.1, bodies in memory), each in its own child process; then
parsing a 50,000-URL sitemap, plain and gzipped, against the peer's sitemap reader.

    PYTHONPATH=.:build/python /usr/bin/python3 bench/crawl_bench.py [PAGES]
"""

import gzip
import os
import random
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import textwrap
import time

PAGES = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
LINKS_PER_PAGE = 12
CONCURRENCY = 16


def make_site(root, pages):
    rnd = random.Random(7)
    filler = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 40 + "</p>\n"
    for i in range(pages):
        links = {(i + 1) % pages} | {rnd.randrange(pages) for _ in range(LINKS_PER_PAGE - 1)}
        anchors = "".join(f'<li><a href="/p/{j}.html">page {j}</a></li>' for j in sorted(links))
        body = (f"<!DOCTYPE html><html><head><title>Page {i}</title></head><body><h1>Page {i}</h1>"
                f"<ul>{anchors}</ul>{filler}<a href='/static/logo.png'>logo</a></body></html>")
        with open(os.path.join(root, "p", f"{i}.html"), "w") as f:
            f.write(body)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(root, port):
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
                types {{ text/html html; }}
                keepalive_requests 100000;
                client_body_temp_path {root}/tmp; proxy_temp_path {root}/tmp; fastcgi_temp_path {root}/tmp;
                uwsgi_temp_path {root}/tmp; scgi_temp_path {root}/tmp;
                server {{ listen 127.0.0.1:{port}; root {root}/site; }}
            }}
        """))
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
    proc = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-c", conf, "-p", root],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return proc
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise RuntimeError("nginx did not start")


OURS = """
from orvant.platform.crawl import CrawlSpider, CrawlerProcess, LinkExtractor, Rule
count = 0
class Bench(CrawlSpider):
    name = "bench"
    rules = (Rule(LinkExtractor(), callback="page", follow=True),)
    def page(self, response):
        global count
        count += 1
p = CrawlerProcess({"CONCURRENT_REQUESTS": %(c)d, "CONCURRENT_REQUESTS_PER_DOMAIN": %(c)d, "LOG_LEVEL": "ERROR",
                    "ROBOTSTXT_OBEY": False, "AUTOTHROTTLE_ENABLED": False, "COOKIES_ENABLED": True})
p.crawl(Bench, start_urls=["%(start)s"])
p.start()
print(count)
"""

PEER = """
import scrapy
from scrapy.crawler import CrawlerProcess
from scrapy.linkextractors import LinkExtractor
from scrapy.spiders import CrawlSpider, Rule
count = 0
class Bench(CrawlSpider):
    name = "bench"
    rules = (Rule(LinkExtractor(), callback="page", follow=True),)
    def page(self, response):
        global count
        count += 1
p = CrawlerProcess({"CONCURRENT_REQUESTS": %(c)d, "CONCURRENT_REQUESTS_PER_DOMAIN": %(c)d, "LOG_LEVEL": "ERROR",
                    "ROBOTSTXT_OBEY": False, "AUTOTHROTTLE_ENABLED": False, "TELNETCONSOLE_ENABLED": False,
                    "REQUEST_FINGERPRINTER_IMPLEMENTATION": "2.7"})
p.crawl(Bench, start_urls=["%(start)s"])
p.start()
print(count)
"""


def run_child(code):
    """Runs `code` in a child interpreter: (pages it printed, wall seconds, CPU seconds, peak MiB)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    started = time.monotonic()
    proc = subprocess.Popen(["/usr/bin/python3", "-c", code], stdout=subprocess.PIPE, env=env)
    out = proc.stdout.read()
    _, _, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    return int(out.decode().strip().splitlines()[-1]), wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def crawl_benchmark():
    root = tempfile.mkdtemp(prefix="crawl-bench-")
    os.makedirs(os.path.join(root, "site", "p"))
    make_site(os.path.join(root, "site"), PAGES)
    os.chmod(root, 0o755)
    port = free_port()
    nginx = start_nginx(root, port)
    try:
        start = f"http://127.0.0.1:{port}/p/0.html"
        results = {}
        for label, template in (("ours", OURS), ("scrapy", PEER)):
            code = template % {"c": CONCURRENCY, "start": start}
            pages, wall, cpu, rss = run_child(code)
            results[label] = (pages, wall, cpu, rss)
            print(f"{label:7s} pages={pages:6d} wall={wall:7.2f}s pages/s={pages / wall:8.1f} cpu={cpu:7.2f}s "
                  f"pages/cpu-s={pages / cpu:8.1f} peak={rss:7.1f} MiB")
        o, s = results["ours"], results["scrapy"]
        print(f"ratio   pages/s {o[0] / o[1] / (s[0] / s[1]):.1f}x, pages per CPU second "
              f"{o[0] / o[2] / (s[0] / s[2]):.1f}x, peak memory {o[3] / s[3]:.2f}x of the peer")
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(root, ignore_errors=True)


def sitemap_benchmark():
    from scrapy.utils.gz import gunzip as peer_gunzip
    from scrapy.utils.sitemap import Sitemap as PeerSitemap

    from orvant.platform.crawl import Sitemap
    from orvant.platform.crawl.sitemap import gunzip

    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n'
            + "".join(f"<url><loc>https://www.example.org/section/{i % 97}/article-{i}.html</loc>"
                      f"<lastmod>2024-01-{1 + i % 28:02d}</lastmod><changefreq>daily</changefreq></url>\n"
                      for i in range(50_000)) + "</urlset>\n").encode()
    packed = gzip.compress(body)

    def ours_plain():
        return sum(1 for _ in Sitemap(body))

    def peer_plain():
        return sum(1 for _ in PeerSitemap(body))

    def ours_gz():
        return sum(1 for _ in Sitemap(gunzip(packed)))

    def peer_gz():
        return sum(1 for _ in PeerSitemap(peer_gunzip(packed)))

    def best(fn, n=5):
        times = []
        for _ in range(n):
            t = time.perf_counter()
            count = fn()
            times.append(time.perf_counter() - t)
        assert count == 50_000
        return min(times)

    for label, ours, peer in (("plain", ours_plain, peer_plain), ("gzipped", ours_gz, peer_gz)):
        a, b = best(ours), best(peer)
        print(f"sitemap {label:8s} ours={a * 1000:7.1f} ms  scrapy={b * 1000:7.1f} ms  ratio={b / a:.1f}x faster")


if __name__ == "__main__":
    crawl_benchmark()
    sitemap_benchmark()
