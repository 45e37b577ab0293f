"""Running out of memory while reading: MemoryError saying which file, not a bare std::bad_alloc."""
import os
import subprocess
import sys
import textwrap
import zipfile

import pytest

from tests.sanitizer import address_limit

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

CONTENT_TYPES = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/'
                 '2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Override '
                 'PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.'
                 'wordprocessingml.document.main+xml"/></Types>')


def many_paragraphs_docx(path, count):
    body = "<w:p><w:r><w:t>a</w:t></w:r></w:p>" * count
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("word/document.xml", '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/'
                                        f'2006/main"><w:body>{body}</w:body></w:document>')


# Loads `path` with `loader` in a process whose address space may grow by `room` bytes past what
# the interpreter and the module take; prints the exception's type and message.
PROBE = textwrap.dedent("""
    import resource, sys
    sys.path[:0] = [sys.argv[1], sys.argv[2]]
    from orvant.loader.docx import DOCX2PythonLoader, PythonDOCXLoader
    size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (size + int(sys.argv[5]), resource.RLIM_INFINITY))
    try:
        {"d2p": DOCX2PythonLoader, "python_docx": PythonDOCXLoader}[sys.argv[3]]().load(sys.argv[4])
    except BaseException as e:
        print(type(e).__name__, e)
    else:
        print("loaded")
""")


# The allocation failure comes from an address-space limit; AddressSanitizer's allocator would not
# throw std::bad_alloc in any case (it reports the failure and ends the process).
@address_limit
@pytest.mark.parametrize("loader", ["d2p", "python_docx"])
def test_memory_error_names_the_file(tmp_path, loader):
    path = str(tmp_path / "many.docx")
    many_paragraphs_docx(path, 1_000_000)  # a 34 MB document part
    build = os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python")
    out = subprocess.run([sys.executable, "-c", PROBE, build, ROOT, loader, path, str(48 << 20)],
                         capture_output=True, text=True, timeout=120)
    assert out.stdout.strip() == f"MemoryError out of memory while reading '{path}'", out.stderr
