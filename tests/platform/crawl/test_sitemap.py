"""Sitemap documents: the streamed reader against the peer's tree-based reader, and hostile input."""

import gzip
import os
import subprocess
import sys
import textwrap
import zlib

import pytest

from orvant.platform.crawl import Sitemap, iterloc, sitemap_urls_from_robots
from orvant.platform.crawl.sitemap import SITEMAP_MAX_SIZE, DecompressionMaxSizeExceeded, gunzip
from tests.sanitizer import UNDER_ASAN

NS = 'xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"'
XHTML = 'xmlns:xhtml="http://www.w3.org/1999/xhtml"'

DOCUMENTS = {
    "urlset": f"""<?xml version="1.0"?><urlset {NS} {XHTML}>
        <url><loc> http://a.example/1 </loc><lastmod>2024-01-01</lastmod><priority>0.8</priority></url>
        <url><loc>http://a.example/2</loc>
             <xhtml:link rel="alternate" hreflang="de" href="http://a.example/de/2"/>
             <xhtml:link rel="alternate" hreflang="fr" href="http://a.example/fr/2"/>
             <xhtml:link rel="alternate" hreflang="xx"/></url>
        <url><lastmod>no location</lastmod></url>
        <url><loc/></url>
        <url><loc>http://a.example/3</loc><loc>http://a.example/3b</loc></url>
        </urlset>""",
    "index": f"""<sitemapindex {NS}><sitemap><loc>http://a.example/s1.xml</loc></sitemap>
        <sitemap><loc>http://a.example/s2.xml.gz</loc><lastmod>2024</lastmod></sitemap></sitemapindex>""",
    "no namespace": "<urlset><url><loc>http://b.example/</loc></url></urlset>",
    "prefixed": '<s:urlset xmlns:s="http://www.sitemaps.org/schemas/sitemap/0.9"><s:url><s:loc>http://c/</s:loc>'
                "</s:url></s:urlset>",
    "cdata and nested": "<urlset><url><loc><![CDATA[http://d.example/?a=1&b=2]]></loc>"
                        "<news><title>t</title></news></url></urlset>",
    "escaped": "<urlset><url><loc>http://e.example/?a=1&amp;b=2</loc></url></urlset>",
    "other root": "<rss><channel><item><loc>http://f/</loc></item></channel></rss>",
    "empty": "",
    "not xml": "this is plain text, not a sitemap",
}


def peer(body):
    from scrapy.utils.sitemap import Sitemap as PeerSitemap

    try:
        s = PeerSitemap(body)
    except Exception:
        return None, []
    if s._root is None:
        return None, []
    # The peer gives entries whose location is empty; ours leaves them out.
    return s.type, [e for e in s if e.get("loc")]


@pytest.mark.parametrize("name", DOCUMENTS)
def test_reader_agrees_with_the_peer(name):
    body = DOCUMENTS[name].encode()
    ours = Sitemap(body)
    peer_type, peer_entries = peer(body)
    assert (ours.type or None) == peer_type
    assert list(ours) == peer_entries


HEAD = '<?xml version="1.0" encoding="UTF-8"?>'
TWO = "<urlset><url><loc>http://g.example/1</loc></url><url><loc>http://g.example/2</loc></url>"


@pytest.mark.parametrize("body, expected", [
    # Cut after the last complete entry, with or without a start of the next one.
    (HEAD + TWO, ["http://g.example/1", "http://g.example/2"]),
    (HEAD + TWO + "<", ["http://g.example/1", "http://g.example/2"]),
    (HEAD + TWO + "<url>", ["http://g.example/1", "http://g.example/2"]),
    (HEAD + TWO + "<url><lo", ["http://g.example/1", "http://g.example/2"]),
    (HEAD + TWO + "<url><loc>", ["http://g.example/1", "http://g.example/2"]),
    (HEAD + TWO + "<url><loc>  ", ["http://g.example/1", "http://g.example/2"]),
    # Cut inside the next entry once its location has been written (whole or in part).
    (HEAD + TWO + "<url><loc>http://g.example/3", ["http://g.example/1", "http://g.example/2", "http://g.example/3"]),
    (HEAD + TWO + "<url><loc>http://g.example/3</loc>", ["http://g.example/1", "http://g.example/2",
                                                         "http://g.example/3"]),
    (HEAD + TWO + "<url><loc>http://g.example/3</loc><lastmod>2024</lastmod></u",
     ["http://g.example/1", "http://g.example/2", "http://g.example/3"]),
    (HEAD + TWO + "<url><lastmod>2024</lastmod><loc>http://g.example/3</lo",
     ["http://g.example/1", "http://g.example/2", "http://g.example/3"]),
    # Entries whose location is empty are left out wherever they stand.
    (HEAD + "<urlset><url><loc> </loc></url><url><loc>http://g.example/1</loc></url><url><loc/></url></urlset>",
     ["http://g.example/1"]),
    # Space before the XML declaration.
    ("\n" + HEAD + TWO + "</urlset>", ["http://g.example/1", "http://g.example/2"]),
    ("\r\n  \t" + HEAD + "\n" + TWO + "</urlset>", ["http://g.example/1", "http://g.example/2"]),
])
def test_a_document_cut_short_or_spaced_gives_every_location_it_holds(body, expected):
    ours = Sitemap(body.encode())
    assert ours.type == "urlset"
    got = list(ours)
    assert [e["loc"] for e in got] == expected
    assert bool(ours.error) == (not body.endswith("</urlset>"))
    peer_type, peer_entries = peer(body.encode())
    assert (peer_type, [e["loc"] for e in peer_entries]) == ("urlset", expected)
    assert got == peer_entries


def test_a_cut_entry_keeps_the_fields_read_before_the_cut():
    body = HEAD + TWO + "<url><loc>http://g.example/3</loc><lastmod>2024</lastmod><priority>0.5</pri"
    assert list(Sitemap(body.encode()))[-1] == {"loc": "http://g.example/3", "lastmod": "2024", "priority": "0.5"}


@pytest.mark.parametrize("head, field, loc, expected_field", [
    ("", b"a&!\xffb", b"http://g.example/1", "a&!\ufffdb"),  # after a broken entity reference
    (HEAD, b"caf\xe9 \xc3\xa9", b"http://g.example/1", "caf\ufffd \u00e9"),  # Latin-1 in a UTF-8 sitemap
    ("", b"x", b"http://g.example/\xe9\xff1", None),  # in the location itself
])
def test_bytes_that_are_not_utf8_do_not_lose_the_rest_of_the_sitemap(head, field, loc, expected_field):
    body = (head.encode() + b"<urlset><url><loc>" + loc + b"</loc><lastmod>" + field + b"</lastmod></url>"
            b"<url><loc>http://g.example/2</loc></url></urlset>")
    entries = list(Sitemap(body))
    assert [e["loc"] for e in entries] == [loc.decode("utf-8", "replace"), "http://g.example/2"]
    if expected_field is not None:
        assert entries[0]["lastmod"] == expected_field


@pytest.mark.parametrize("first, expected", [
    ("<loc>http://g.example/1?a=1&b=2</loc>", {"loc": "http://g.example/1?a=1&b=2"}),  # an unescaped query
    ("<loc>http://g.example/1? & </loc>", {"loc": "http://g.example/1? &"}),
    ("<loc>http://g.example/1</loc><title>a&nbsp;b &#233;&#xE9;&amp;</title>",
     {"loc": "http://g.example/1", "title": "a&nbsp;b \u00e9\u00e9&"}),  # no DTD names nbsp
    ('<loc>http://g.example/1</loc><link href="http://g.example/de?a=1&b=2"/>',
     {"loc": "http://g.example/1", "alternate": ["http://g.example/de?a=1&b=2"]}),
    ("<loc><![CDATA[http://g.example/1?a=1&b=2&amp;]]></loc><!-- & -->",
     {"loc": "http://g.example/1?a=1&b=2&amp;"}),  # CDATA stays as written
])
def test_bare_ampersands_do_not_lose_the_rest_of_the_sitemap(first, expected):
    body = f"<urlset><url>{first}</url><url><loc>http://g.example/2</loc></url></urlset>".encode()
    assert list(Sitemap(body)) == [expected, {"loc": "http://g.example/2"}]


def test_bodies_of_little_but_ampersands_or_bad_bytes_stay_near_their_size():
    out = run_bounded("""
        import resource
        from orvant.platform.crawl import Sitemap
        for filler in (b"&", b"\\xff"):
            body = b"<urlset><url><loc>http://g/1</loc></url><url><loc>" + filler * (40 << 20) + b"</loc></url></urlset>"
            s = Sitemap(body)
            print([e["loc"] for e in s][:1])
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss >> 10)
    """, mem_mb=1500)
    lines = out.split("\n")
    assert lines[0] == lines[1] == "['http://g/1']"
    # MiB: the two 40 MiB bodies, grown by at most a quarter each; the sanitizer's shadow memory
    # and quarantine of freed blocks (256 MiB by default) grow it about fourfold
    assert int(lines[2]) < (4 * 700 if UNDER_ASAN else 700)


def test_a_sitemap_in_utf16_is_read_as_it_is():
    text = '<?xml version="1.0" encoding="UTF-16"?><urlset><url><loc>http://g.example/caf\u00e9</loc></url></urlset>'
    assert [e["loc"] for e in Sitemap(text.encode("utf-16"))] == ["http://g.example/caf\u00e9"]


@pytest.mark.parametrize("broken, last", [
    ("<url><loc>http://g.example/2</loc></urx>", 199),  # a mismatched end tag
    ("<url><loc>http://g.example/2</loc></url></url>", 2),  # an end tag too many closes the document
])
def test_a_sitemap_that_is_not_well_formed_is_read_as_far_as_it_can_be_recovered(broken, last):
    rest = "".join(f"<url><loc>http://g.example/{i}</loc></url>" for i in range(3, 200))
    body = f"<urlset><url><loc>http://g.example/1</loc></url>\n{broken}{rest}</urlset>".encode()
    s = Sitemap(body)
    ours = [e["loc"] for e in s]
    assert ours[0] == "http://g.example/1" and ours[-1] == f"http://g.example/{last}"
    peer_type, peer_entries = peer(body)
    assert ours == [e["loc"] for e in peer_entries]
    assert s.error.startswith("line 2: ")
    whole = Sitemap(b"<urlset><url><loc>http://g.example/1</loc></url></urlset>")
    assert [e["loc"] for e in whole] == ["http://g.example/1"] and whole.error == ""


def test_a_sitemap_declared_in_another_encoding_is_read_in_it():
    body = b'<?xml version="1.0" encoding="ISO-8859-1"?><urlset><url><loc>http://g.example/caf\xe9</loc></url></urlset>'
    assert [e["loc"] for e in Sitemap(body)] == ["http://g.example/caf\u00e9"]


def test_space_before_the_declaration_after_a_byte_order_mark():
    body = b"\xef\xbb\xbf\n " + HEAD.encode() + TWO.encode() + b"</urlset>"
    assert [e["loc"] for e in Sitemap(body)] == ["http://g.example/1", "http://g.example/2"]


@pytest.mark.parametrize("n, tail, left_out", [
    (50_000, "</urlset>", 0),
    (50_003, "</urlset>", 3),
    (50_003, "<url><loc/></url><url><lastmod>x</lastmod></url></urlset>", 3),  # no location: not counted
    (50_001, "<url><loc>http://x/cut", 2),  # the document is cut inside an entry past the cap
])
def test_entries_are_drawn_lazily_and_capped(n, tail, left_out):
    body = ("<urlset>" + "".join(f"<url><loc>http://x/{i}</loc></url>" for i in range(n)) + tail).encode()
    s = Sitemap(body)
    it = iter(s)
    assert next(it)["loc"] == "http://x/0"
    assert not s.truncated
    rest = list(it)
    assert len(rest) + 1 == 50_000
    assert rest[-1]["loc"] == "http://x/49999"
    assert s.truncated == (left_out > 0)
    assert s.left_out == left_out


@pytest.mark.parametrize("doctype", [
    '<!DOCTYPE urlset [<!ENTITY xxe SYSTEM "file:///etc/passwd">]>',
    '<!DOCTYPE urlset [<!ENTITY % dtd SYSTEM "file:///etc/passwd"> %dtd;]>',
    '<!DOCTYPE urlset SYSTEM "file:///etc/passwd">',
])
def test_external_entities_and_dtds_are_not_read(doctype):
    body = f'<?xml version="1.0"?>{doctype}<urlset><url><loc>http://x/&xxe;</loc></url></urlset>'.encode()
    entries = list(Sitemap(body))
    text = repr(entries)
    assert "root:" not in text
    assert all(e["loc"].startswith("http://x/") for e in entries)


# A document type that declares entities, one of them holding markup.
DECLARING = '<?xml version="1.0"?><!DOCTYPE urlset [<!ENTITY e "x"><!ENTITY tag "<loc>http://evil.example/</loc>">]>'


@pytest.mark.parametrize("head, entry, expected, utf16", [
    # many references in a location
    (DECLARING, "<loc>http://g.example/a" + "&e;" * 2_000 + "b</loc>", {"loc": "http://g.example/ab"}, False),
    # the subset closed with space before its '>', a comment in it holding "]>"
    ('<?xml version="1.0"?><!DOCTYPE urlset [<!-- ]> --><!ENTITY e "x"> ] >', "<loc>http://g.example/a&e;b</loc>",
     {"loc": "http://g.example/ab"}, False),
    # an entity holding markup, as an entry's child and inside its location
    (DECLARING, "&tag;<loc>http://g.example/1&tag;</loc>", {"loc": "http://g.example/1"}, False),
    # in an alternate's href
    (DECLARING, '<loc>http://g.example/1</loc><link href="http://g.example/de&e;"/>',
     {"loc": "http://g.example/1", "alternate": ["http://g.example/de"]}, False),
    # a document in UTF-16 (the parser leaves the references out itself)
    (DECLARING.replace('"1.0"', '"1.0" encoding="UTF-16"'), "<loc>http://g.example/a&e;&tag;b</loc>",
     {"loc": "http://g.example/ab"}, True),
], ids=["many in a location", "subset closed with space", "holding markup", "in an href", "utf-16"])
def test_references_to_declared_entities_are_left_out(head, entry, expected, utf16):
    text = f"{head}<urlset><url>{entry}</url><url><loc>http://g.example/2</loc></url></urlset>"
    s = Sitemap(text.encode("utf-16" if utf16 else "utf-8"))
    assert list(s) == [expected, {"loc": "http://g.example/2"}]
    # left out before the parser sees them, the references cost the document no error
    assert (s.error == "") is not utf16


def run_bounded(code, mem_mb=1500, timeout=60):
    """Runs `code` in a child interpreter with its address space capped; returns its output.
    Under AddressSanitizer (which cannot run in a capped address space) only the time is bounded:
    the callers' checks of the output still tell an expanded or uncapped input."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    prelude = "" if UNDER_ASAN else textwrap.dedent(f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, ({mem_mb} << 20, {mem_mb} << 20))
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True,
                         timeout=timeout, env=env, cwd=root)
    assert out.returncode == 0, out.stderr
    return out.stdout


def test_billion_laughs_is_not_expanded():
    out = run_bounded("""
        from orvant.platform.crawl import Sitemap
        lol = '<!DOCTYPE urlset [<!ENTITY lol "lol">' + ''.join(
            f'<!ENTITY lol{i} "' + ('&lol;' if i == 1 else f'&lol{i-1};') * 10 + '">' for i in range(1, 10)) + ']>'
        body = ('<?xml version="1.0"?>' + lol + '<urlset><url><loc>http://x/&lol9;</loc></url></urlset>').encode()
        entries = list(Sitemap(body))
        print(sum(len(e["loc"]) for e in entries))
    """)
    assert int(out) < 100


def test_gzip_bomb_stops_at_the_cap():
    out = run_bounded("""
        import zlib
        from orvant.platform.crawl.sitemap import SITEMAP_MAX_SIZE, DecompressionMaxSizeExceeded, gunzip
        c = zlib.compressobj(9, zlib.DEFLATED, 31)
        chunk = b"\\0" * (1 << 20)
        bomb = b"".join(c.compress(chunk) for _ in range(1024)) + c.flush()   # 1 GiB of zeros
        try:
            gunzip(bomb)
        except DecompressionMaxSizeExceeded:
            print("capped", len(bomb))
    """)
    assert out.startswith("capped")


@pytest.mark.parametrize("size,cap,fits", [(1000, 1000, True), (1001, 1000, False), (10, 0, True)])
def test_gunzip_cap_edges(size, cap, fits):
    data = gzip.compress(b"a" * size)
    if fits:
        assert gunzip(data, max_size=cap) == b"a" * size
    else:
        with pytest.raises(DecompressionMaxSizeExceeded):
            gunzip(data, max_size=cap)


def test_gunzip_reads_concatenated_members_and_refuses_garbage():
    assert gunzip(gzip.compress(b"ab") + gzip.compress(b"cd")) == b"abcd"
    with pytest.raises(RuntimeError):
        gunzip(b"\x1f\x8bnot really gzip")


@pytest.mark.parametrize("text,base,expected", [
    ("Sitemap: /s.xml\n", "http://h.example/robots.txt", ["http://h.example/s.xml"]),
    ("  sitemap:http://o.example/a.xml\r\nSITEMAP :x\nUser-agent: *\n", "http://h/robots.txt",
     ["http://o.example/a.xml"]),
    ("Disallow: /\n# Sitemap: http://commented/\n", "http://h/robots.txt", []),
    ("Sitemap: sub/s.xml?x=1", "http://h/dir/robots.txt", ["http://h/dir/sub/s.xml?x=1"]),
])
def test_sitemap_urls_from_robots(text, base, expected):
    from scrapy.utils.sitemap import sitemap_urls_from_robots as peer_urls

    assert list(sitemap_urls_from_robots(text, base_url=base)) == expected
    assert list(peer_urls(text, base_url=base)) == expected
