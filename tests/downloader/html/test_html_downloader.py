import copy
import logging
import os
import subprocess
import sys

import pytest

from orvant.downloader import BaseDownloader
from orvant.downloader.html import html_downloader as module
from orvant.downloader.html import HTMLDownloader
from orvant.downloader.html.exception import ItemScrapeFailedException, ZyteApiKeyNotProvidedException
from orvant.platform.crawl.exceptions import DiskQueueRefusal, IgnoreRequest
from tests.downloader.html.scripted import ScriptedSpider

STAMP = "2024-02-29 13:05:09"


class _FixedTime:
    """The module's clock, fixed at 2024-02-29 13:05:09 local time."""

    @staticmethod
    def strftime(fmt):
        return {"%Y-%m-%d %H:%M:%S": STAMP, "%Y_%m_%d_%H_%M_%S": "2024_02_29_13_05_09"}[fmt]


@pytest.fixture
def fixed_time(monkeypatch):
    monkeypatch.setattr(module, "time", _FixedTime)


def _golden(url, content_json):
    return (b'{\n    "element_metadata": {\n        "source": "' + url.encode() + b'",\n'
            b'        "source_type": "html",\n        "loaded_datetime": "2024-02-29 13:05:09"\n    },\n'
            b'    "content": "' + content_json + b'"\n}')


# (url, body, the "content" value as written in the file)
PAGES = [
    ("http://a.test/ascii", b"<p>plain</p>", b"<p>plain</p>"),
    ("http://a.test/accents", "<p>café ü</p>".encode(), b"<p>caf\\u00e9 \\u00fc</p>"),
    ("http://a.test/astral", "<p>😀𝄞</p>".encode(), b"<p>\\ud83d\\ude00\\ud834\\udd1e</p>"),
    ("http://a.test/separators", "a\u2028b\u2029c".encode(), b"a\\u2028b\\u2029c"),
    ("http://a.test/del", b"a\x7fb\x00c", b"a\\u007fb\\u0000c"),
    ("http://a.test/escapes", b'q"b\\n\nt\t\x01', b'q\\"b\\\\n\\nt\\t\\u0001'),
    ("http://a.test/latin1", b'<meta charset="iso-8859-1"><p>caf\xe9</p>',
     b'<meta charset=\\"iso-8859-1\\"><p>caf\\u00e9</p>'),
    ("http://a.test/invalid", b"<p>a\xffb\xc3c\xed\xa0\x80d\xf0\x9f\x98</p>", b"<p>abcd</p>"),
]


def test_page_files_are_written_byte_for_byte(tmp_path, probe, fixed_time):
    kept = {"script": [(url, body) for url, body, _ in PAGES], "allowed_domains": ["a.test"]}
    before = copy.deepcopy(kept)
    downloader = HTMLDownloader(**kept)
    downloader.download_crawl("u", str(tmp_path / "out"), spider_type=ScriptedSpider)
    for url, _, content in PAGES:
        written = (tmp_path / "out" / (url.replace("/", "_").replace(":", "_") + ".json")).read_bytes()
        assert written == _golden(url, content), url
    assert sorted(os.listdir(tmp_path / "out")) == sorted(url.replace("/", "_").replace(":", "_") + ".json"
                                                          for url, _, _ in PAGES)
    assert downloader.kwargs == before and downloader.kwargs is not None and "spider_type" not in downloader.kwargs


MiB = 1 << 20


def _around_each_mib(piece):
    # `piece` placed so that it straddles, starts at and ends at a MiB boundary, twice over.
    body = bytearray()
    for boundary in (MiB, 2 * MiB, 3 * MiB):
        body += b"x" * (boundary - len(body) - 1) + piece
    return bytes(body) + b"<p>end</p>"


# Pages past the size in which the page file is written: characters and bad bytes on the seams.
LARGE = {
    "two-byte": "é".encode(),
    "four-byte": "😀".encode(),
    "cut sequence": b"\xf0\x9f\x98",
    "stray bytes": b"\xff\x80\xc3",
    "escapes": b'"\\\n\x01',
}


@pytest.mark.parametrize("name", LARGE)
def test_large_page_files_are_written_byte_for_byte(tmp_path, probe, fixed_time, name):
    import json

    body = _around_each_mib(LARGE[name])
    url = "http://a.test/large"
    HTMLDownloader(script=[(url, body)]).download_crawl("u", str(tmp_path), spider_type=ScriptedSpider)
    written = (tmp_path / "http___a.test_large.json").read_bytes()
    assert written == _golden(url, json.dumps(body.decode("utf-8", "ignore"))[1:-1].encode())


def test_printed_lines_and_skipped_pairs(tmp_path, probe, capsys, fixed_time):
    out = tmp_path / "out"
    script = [
        ("http://a.test/one", b"<p>1</p>"),
        ("http://a.test/broken", ValueError("Connection refused")),
        ("http://a.test/silent", RuntimeError("")),
        ("http://a.test/marker", "link"),
        ("http://a.test/two", b"<p>2</p>"),
    ]
    HTMLDownloader(script=script).download_crawl(["u"], str(out), spider_type=ScriptedSpider)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "Failed to crawl http://a.test/broken: Connection refused"
    assert lines[1] == "Failed to crawl http://a.test/silent: "
    assert lines[2].startswith("Failed to crawl http://a.test/marker: ") and "str" in lines[2]
    assert len(lines) == 3
    assert sorted(os.listdir(out)) == ["http___a.test_one.json", "http___a.test_two.json"]


def _blocked_page(out):
    """A folder where the page file of http://a.test/blocked would go."""
    out.mkdir()
    (out / "http___a.test_blocked.json").mkdir()
    return out


def _output_is_a_file(out):
    out.write_bytes(b"not a folder")
    return out


@pytest.mark.parametrize("operation", ["download_from_multiple_urls", "download_crawl", "download_sitemap"])
@pytest.mark.parametrize("make_output, error, written", [
    (_blocked_page, IsADirectoryError, ["http___a.test_blocked.json", "http___a.test_one.json"]),
    (_output_is_a_file, NotADirectoryError, None),
])
def test_a_page_file_that_cannot_be_written_ends_the_call(tmp_path, probe, capsys, fixed_time, operation,
                                                          make_output, error, written):
    """The error leaves the call; files and lines made before it stay, later pairs are not handled."""
    out = make_output(tmp_path / "out")
    script = [
        ("http://a.test/one", b"<p>1</p>"),
        ("http://a.test/broken", ValueError("refused")),
        ("http://a.test/blocked", b"<p>x</p>"),
        ("http://a.test/late", ValueError("late")),
        ("http://a.test/two", b"<p>2</p>"),
    ]
    call = getattr(HTMLDownloader(script=script), operation)
    # Given options replace the kept ones in the first operation.
    kwargs = {"script": script} if operation == "download_from_multiple_urls" else {}
    with pytest.raises(error):
        call(["u"], str(out), spider_type=ScriptedSpider, **kwargs)
    if written is None:
        assert out.read_bytes() == b"not a folder"
        assert capsys.readouterr().out == ""
    else:
        assert sorted(os.listdir(out)) == written
        assert capsys.readouterr().out == "Failed to crawl http://a.test/broken: refused\n"


def test_long_urls_get_cut_names_with_a_hash(tmp_path, probe):
    long_a = "http://a.test/" + "x" * 400 + "/a"
    long_b = "http://a.test/" + "x" * 400 + "/b"
    HTMLDownloader(script=[(long_a, b"A"), (long_b, b"B"), ("http://a.test/s", b"S")]).download_crawl(
        "u", str(tmp_path), spider_type=ScriptedSpider)
    names = sorted(os.listdir(tmp_path))
    assert len(names) == 3
    assert all(len(n.encode()) <= 255 and n.endswith(".json") for n in names)
    assert "http___a.test_s.json" in names
    from orvant.utils.file_utils import read_json_file

    assert sorted(read_json_file(str(tmp_path / n))["content"] for n in names) == ["A", "B", "S"]


def test_urls_whose_cleaned_names_agree_get_page_files_of_their_own(tmp_path, probe):
    from orvant.utils.file_utils import read_json_file

    script = [("http://a.test/a_b", b"first"), ("http://a.test/a/b", b"second"), ("http://a.test/a:b", b"third"),
              ("http://a.test/a/b", b"second again"), ("http://a.test/c", b"other")]
    HTMLDownloader(script=script).download_crawl("u", str(tmp_path), spider_type=ScriptedSpider)
    pages = {}
    for name in os.listdir(tmp_path):
        page = read_json_file(str(tmp_path / name))
        pages[page["element_metadata"]["source"]] = (name, page["content"])
    assert {url: content for url, (_, content) in pages.items()} == {
        "http://a.test/a_b": "first", "http://a.test/a/b": "second again", "http://a.test/a:b": "third",
        "http://a.test/c": "other"}
    # The first URL keeps the plain name; the later ones get it with a short hash of their URL.
    assert pages["http://a.test/a_b"][0] == "http___a.test_a_b.json"
    assert pages["http://a.test/c"][0] == "http___a.test_c.json"
    hashed = {pages["http://a.test/a/b"][0], pages["http://a.test/a:b"][0]}
    assert len(hashed) == 2 and all(n.startswith("http___a.test_a_b-") and n.endswith(".json") for n in hashed)


@pytest.mark.parametrize("script, error", [
    ([], "Failed to download web content."),
    ([("http://a.test/", b"")], "Failed to download web content."),
])
def test_download_with_nothing_to_save_raises(tmp_path, probe, script, error):
    with pytest.raises(ItemScrapeFailedException, match=f"^{error}$"):
        HTMLDownloader(spider_type=ScriptedSpider, script=script).download("http://a.test/", str(tmp_path / "o"))
    assert not (tmp_path / "o").exists()


@pytest.mark.parametrize("source", ["a.test/page", "http:///path", "//a.test/x", "", "http://[::1/"])
def test_download_refuses_invalid_urls_before_any_crawl(tmp_path, probe, source):
    with pytest.raises(ItemScrapeFailedException, match="^The provided source does not appear to be a valid URL.$"):
        HTMLDownloader(spider_type=ScriptedSpider).download(source, str(tmp_path))
    assert probe.hits == []


def test_download_keeps_only_the_first_page_and_raises_a_first_failure(tmp_path, probe, fixed_time):
    kept = {"spider_type": ScriptedSpider, "script": [("http://a.test/1", b"one"), ("http://a.test/2", b"two")]}
    HTMLDownloader(**kept).download("http://a.test/", str(tmp_path / "o"))
    assert os.listdir(tmp_path / "o") == ["http___a.test_1.json"]
    failure = TimeoutError("too slow")
    with pytest.raises(TimeoutError, match="^too slow$"):
        HTMLDownloader(spider_type=ScriptedSpider, script=[("http://a.test/1", failure), ("http://a.test/2", b"x")]
                       ).download("http://a.test/", str(tmp_path / "p"))
    assert not (tmp_path / "p").exists()


def test_multiple_urls_given_options_replace_the_kept_ones(tmp_path, probe):
    downloader = HTMLDownloader(spider_type=ScriptedSpider, script=[("http://a.test/kept", b"k")])
    downloader.download_from_multiple_urls(["u"], str(tmp_path / "kept"))
    assert os.listdir(tmp_path / "kept") == ["http___a.test_kept.json"]
    downloader.download_from_multiple_urls(["u"], str(tmp_path / "given"), spider_type=ScriptedSpider,
                                           script=[("http://a.test/given", b"g")])
    assert os.listdir(tmp_path / "given") == ["http___a.test_given.json"]
    assert downloader.kwargs == {"spider_type": ScriptedSpider, "script": [("http://a.test/kept", b"k")]}


def test_sitemap_links_files(tmp_path, probe, fixed_time):
    script = [("http://a.test/1", "link"), ("http://a.test/2", b"link"), ("http://a.test/3", ValueError("x"))]
    downloader = HTMLDownloader(script=script)
    downloader.download_sitemap_links("u", str(tmp_path), spider_type=ScriptedSpider)
    downloader.download_sitemap_links("u", str(tmp_path), spider_type=ScriptedSpider)
    HTMLDownloader(script=[]).download_sitemap_links("u", str(tmp_path), spider_type=ScriptedSpider)
    first = tmp_path / "2024_02_29_13_05_09_sitemap_links.txt"
    assert first.read_bytes() == b"http://a.test/1\nhttp://a.test/2\nhttp://a.test/3"
    assert (tmp_path / "2024_02_29_13_05_09_sitemap_links_1.txt").read_bytes() == first.read_bytes()
    assert (tmp_path / "2024_02_29_13_05_09_sitemap_links_2.txt").read_bytes() == b""
    with pytest.raises(FileNotFoundError):
        downloader.download_sitemap_links("u", str(tmp_path / "missing"), spider_type=ScriptedSpider)
    assert downloader.kwargs == {"script": script}


def test_requests_the_disk_queue_refused_are_one_error_line_with_their_count(tmp_path, probe, caplog):
    refusals = [DiskQueueRefusal(f"{DiskQueueRefusal.PREFIX} holds its budget of 4096 bytes")] * 4 + [
        DiskQueueRefusal(f"{DiskQueueRefusal.PREFIX} could not write: No space left on device")] * 3
    script = [("http://a.test/1", "link"),
              ("fail", "http://a.test/500", "HTTP status 500"),
              *[("fail", f"http://a.test/r{i}", refusal) for i, refusal in enumerate(refusals)],
              ("fail", "http://a.test/robots", IgnoreRequest("Forbidden by robots.txt"))]
    with caplog.at_level(logging.ERROR):
        HTMLDownloader(script=script).download_sitemap_links("u", str(tmp_path), spider_type=ScriptedSpider)
    errors = [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR]
    assert errors[:2] == ["Could not fetch or read http://a.test/500 for the sitemap links: HTTP status 500",
                          "Could not fetch or read http://a.test/robots for the sitemap links: Forbidden by robots.txt"]
    [refused] = errors[2:]
    assert refused.startswith("7 requests ")
    assert f"http://a.test/r0: {refusals[0]}" in refused
    [listing] = os.listdir(tmp_path)
    assert (tmp_path / listing).read_text() == "http://a.test/1"


@pytest.mark.parametrize("cause, refusal", [
    (DiskQueueRefusal(f"{DiskQueueRefusal.PREFIX} holds its budget"), True),
    (f"{DiskQueueRefusal.PREFIX} could not write", True),
    (IgnoreRequest(f"{DiskQueueRefusal.PREFIX} holds its budget"), False),
    ("HTTP status 500", False),
    (f"x {DiskQueueRefusal.PREFIX}", False),
    (None, False),
])
def test_a_refusal_is_known_by_its_type_or_by_the_text_the_failures_keep(cause, refusal):
    assert DiskQueueRefusal.is_refusal(cause) is refusal
    assert issubclass(DiskQueueRefusal, IgnoreRequest)


def test_errors_of_the_executor_leave_every_operation(tmp_path, probe, monkeypatch):
    from orvant.downloader.html.scraper.scraper import spiders

    monkeypatch.setattr(spiders, "ZyteScrapeSpider", ScriptedSpider, raising=False)
    downloader = HTMLDownloader(spider_type=ScriptedSpider, script=[("http://a.test/1", b"x")])
    for call in (lambda: downloader.download("http://a.test/", str(tmp_path)),
                 lambda: downloader.download_from_multiple_urls(["u"], str(tmp_path)),
                 lambda: downloader.download_crawl(["u"], str(tmp_path)),
                 lambda: downloader.download_sitemap(["u"], str(tmp_path)),
                 lambda: downloader.download_sitemap_links(["u"], str(tmp_path))):
        with pytest.raises(ZyteApiKeyNotProvidedException):
            call()
    assert os.listdir(tmp_path) == []


def test_contract_and_errors():
    with pytest.raises(TypeError):
        BaseDownloader()

    class Incomplete(BaseDownloader):
        pass

    with pytest.raises(TypeError):
        Incomplete()
    for cls, default in ((ItemScrapeFailedException, "Item failed to be scraped."),
                         (ZyteApiKeyNotProvidedException, "Zyte API Key not provided.")):
        assert cls().message == str(cls()) == default
        assert cls("x").message == str(cls("x")) == "x" and cls("x").args == ("x",)
        assert issubclass(cls, Exception)
    assert not issubclass(ItemScrapeFailedException, ZyteApiKeyNotProvidedException)
    assert not issubclass(ZyteApiKeyNotProvidedException, ItemScrapeFailedException)


def test_imports_load_the_crawler_only_below_the_html_package():
    code = (
        "import sys\n"
        "import orvant.downloader\n"
        "crawl = lambda: sorted(m for m in sys.modules if m.startswith(('orvant.platform.crawl', 'orvant.downloader.html')))\n"
        "print(crawl())\n"
        "ns = {}\n"
        "exec('from orvant.downloader.html import *', ns)\n"
        "print(sorted(k for k in ns if not k.startswith('__')))\n"
        "print('orvant.platform.crawl.crawler' in sys.modules)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))).stdout.splitlines()
    assert out == ["[]", "['HTMLDownloader', 'utils']", "True"]
