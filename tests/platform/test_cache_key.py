import hashlib

import pytest

from orvant.platform.cache_store import generate_cache_key


def test_key_is_a_sha256_hex_and_stable():
    k = generate_cache_key("a.pdf", "PDFMinerLoader:{}_{}")
    assert k == generate_cache_key("a.pdf", "PDFMinerLoader:{}_{}")
    assert len(k) == 64 and int(k, 16) >= 0
    assert k == hashlib.sha256(b"5:a.pdfPDFMinerLoader:{}_{}").hexdigest()


@pytest.mark.parametrize(
    "a, b",
    [(("ab", "c"), ("a", "bc")), (("a.pdf", "_{}"), ("A.pdf", "_{}")), (("x", "p1"), ("x", "p2")), (("\u00e9", ""), ("e\u0301", ""))],
)
def test_different_arguments_give_different_keys(a, b):
    assert generate_cache_key(*a) != generate_cache_key(*b)
