"""Browser download handler benchmark: a loopback site of PAGES small HTML pages, each built by a
script after load, rendered through our browser download handler (one chromium over the DevTools
pipe, 8 page slots) with a fixed page wait, and by the peer, Debian's chromium run once per page
with --headless --dump-dom (8 at a time). Reports pages per minute and the peak memory (summed
proportional set size of the browser's processes, shared pages counted once, sampled every
50 ms), and the ratio of the two.

    PYTHONPATH=.:build/python /usr/bin/python3 bench/browser_bench.py [PAGES] [WAIT_MS]
"""

import asyncio
import http.server
import os
import subprocess
import sys
import threading
import time

from orvant.platform.crawl import PageMethod, Request
from orvant.platform.crawl.browser_handler import BrowserDownloadHandler
from orvant.platform.crawl.settings import Settings

PAGES = int(sys.argv[1]) if len(sys.argv) > 1 else 64
WAIT_MS = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
SLOTS = 8
CHROMIUM = "/usr/bin/chromium"
PAGE = (b"<!DOCTYPE html><html><head><title>p</title></head><body><div id=b>early</div>"
        b"<script>document.getElementById('b').textContent='late '+location.pathname;</script>"
        + b"<p>" + b"Lorem ipsum dolor sit amet. " * 200 + b"</p></body></html>")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def rss_of_groups(groups):
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) not in groups:
                continue
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
        except (OSError, IndexError, ValueError):
            continue
    return total


class Sampler:
    def __init__(self, groups):
        self.groups = groups
        self.peak = 0
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            if self.groups:
                self.peak = max(self.peak, rss_of_groups(set(self.groups)))
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


class _Crawler:
    def __init__(self):
        self.settings = Settings({"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT": SLOTS,
                                  "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT": 60000})


async def ours(urls, wait_ms):
    handler = BrowserDownloadHandler(_Crawler())
    groups = []
    sampler = Sampler(groups)
    started = time.monotonic()
    first = await handler.download_request(Request(urls[0], meta={"playwright": True}), None)
    groups.append(handler._browser.pid)
    launch = time.monotonic() - started

    async def one(url):
        meta = {"playwright": True, "playwright_page_methods": [PageMethod("wait_for_timeout", wait_ms)]}
        response = await handler.download_request(Request(url, meta=meta), None)
        assert b"late " in response.body, response.body[:200]

    started = time.monotonic()
    await asyncio.gather(*(one(u) for u in urls))
    elapsed = time.monotonic() - started
    await handler.close()
    assert b"late" in first.body
    return len(urls) / elapsed * 60, sampler.stop(), launch


def peer(urls):
    groups = []
    sampler = Sampler(groups)
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    started = time.monotonic()
    pending = list(urls)
    running = []
    profiles = 0
    while pending or running:
        while pending and len(running) < SLOTS:
            profiles += 1
            profile = f"/tmp/browser-bench-peer-{os.getpid()}-{profiles}"
            p = subprocess.Popen([CHROMIUM, *flags, f"--user-data-dir={profile}", "--dump-dom", pending.pop()],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, process_group=0)
            groups.append(p.pid)
            running.append((p, profile))
        p, profile = running.pop(0)
        out, _ = p.communicate()
        groups.remove(p.pid)
        subprocess.run(["rm", "-rf", profile], check=False)
        assert b"late " in out, out[:200]
    elapsed = time.monotonic() - started
    return len(urls) / elapsed * 60, sampler.stop()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    urls = [f"{base}/p/{i}.html" for i in range(PAGES)]
    ppm0, mem0, launch = asyncio.run(ours(urls, 0))
    ppm, mem, _ = asyncio.run(ours(urls, WAIT_MS))
    peer_ppm, peer_mem = peer(urls)
    mib = 1 << 20
    print(f"{PAGES} pages, {SLOTS} at a time; browser start {launch:.2f} s")
    print(f"ours, wait 0 ms:          {ppm0:8.0f} pages/min   peak {mem0 / mib:6.0f} MiB")
    print(f"ours, wait {WAIT_MS} ms:       {ppm:8.0f} pages/min   peak {mem / mib:6.0f} MiB"
          f"   (bound by the wait: {SLOTS * 60000 / WAIT_MS if WAIT_MS else float('inf'):.0f})")
    print(f"peer, chromium --dump-dom: {peer_ppm:8.0f} pages/min   peak {peer_mem / mib:6.0f} MiB")
    print(f"ratio ours(wait 0)/peer: {ppm0 / peer_ppm:.2f}x pages/min, {mem0 / peer_mem:.2f}x peak memory")
    server.shutdown()


if __name__ == "__main__":
    main()
