"""The real PDF manuals Debian ships under /usr/share/doc, as the PDF benchmarks read them."""

import gzip
import os
import shutil

MANUALS = [
    "/usr/share/doc/bzip2/manual.pdf.gz",
    "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz",
    "/usr/share/doc/gnucobol3/gnucobol.pdf.gz",
    "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
    "/usr/share/doc/nettle-dev/nettle.pdf.gz",
    "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
    "/usr/share/doc/valgrind/valgrind_manual.pdf.gz",
    "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
]


def materialise(path, folder):
    """A readable PDF for `path`: itself, or gunzipped into `folder` when it is compressed."""
    if not path.endswith(".gz"):
        return path
    out = os.path.join(folder, os.path.basename(path)[:-3])
    with gzip.open(path, "rb") as f, open(out, "wb") as g:
        shutil.copyfileobj(f, g)
    return out
