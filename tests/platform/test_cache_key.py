import hashlib
import os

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


def test_a_file_key_follows_the_file_content(tmp_path):
    path = tmp_path / "doc.txt"
    keys = []
    for content in [b"first", b"second", b"first"]:
        path.write_bytes(content)
        keys.append(generate_cache_key(str(path), "TxtLoader:{}"))
    assert keys[0] != keys[1] and keys[0] == keys[2]
    # the same path with no file there, a folder, or a FIFO: the key of the text alone
    plain = hashlib.sha256(f"{len(str(path))}:{path}TxtLoader:{{}}".encode()).hexdigest()
    path.unlink()
    assert generate_cache_key(str(path), "TxtLoader:{}") == plain
    path.mkdir()
    assert generate_cache_key(str(path), "TxtLoader:{}") == plain
    path.rmdir()
    os.mkfifo(path)
    assert generate_cache_key(str(path), "TxtLoader:{}") == plain
