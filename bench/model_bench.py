"""Element.to_list_dict / from_list_dict on 100,000 records with ten metadata keys, side by side with
the same record semantics written in plain Python (pydantic 2 joins when the interpreter has it).

    PYTHONPATH=.:build/python /usr/bin/python3 bench/model_bench.py [records]
"""

import sys
import time

from orvant.model import Element as CoreElement
from orvant.model import ElementMetadata as CoreMetadata

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
REPEAT = int(sys.argv[2]) if len(sys.argv) > 2 else 5


# ---- the peer: the record semantics in plain Python ---------------------------------------------

def _dump(v):
    if isinstance(v, list):
        return [_dump(x) for x in v]
    if isinstance(v, tuple):
        return tuple(_dump(x) for x in v)
    if isinstance(v, dict):
        return {k: _dump(x) for k, x in v.items()}
    return v


class PyMetadata:
    _fields = ("source", "source_type", "loaded_datetime")

    def __init__(self, **kwargs):
        bad = [f for f in self._fields if not isinstance(kwargs.get(f), str)]
        if bad:
            raise ValueError(f"invalid fields: {bad}")
        for f in self._fields:
            object.__setattr__(self, f, kwargs.pop(f))
        object.__setattr__(self, "_extra", kwargs)

    def __getattr__(self, name):
        try:
            return self.__dict__["_extra"][name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name, value):
        if name in self._fields:
            object.__setattr__(self, name, value)
        else:
            self._extra[name] = value

    def model_dump(self):
        out = {"source": _dump(self.source), "source_type": _dump(self.source_type),
               "loaded_datetime": _dump(self.loaded_datetime)}
        for k, v in self._extra.items():
            out[k] = _dump(v)
        return out


class PyElement:
    def __init__(self, text, metadata, structure="uncategorized"):
        if not isinstance(text, str) or not isinstance(structure, str):
            raise ValueError("invalid fields")
        if isinstance(metadata, dict):
            metadata = PyMetadata(**metadata)
        self.text, self.structure, self.metadata = text, structure, metadata

    @staticmethod
    def to_list_dict(elements):
        return [{"text": e.text, "structure": e.structure, "metadata": e.metadata.model_dump()} for e in elements]

    @staticmethod
    def from_list_dict(elements):
        return [PyElement(text=e["text"], structure=e["structure"], metadata=PyMetadata(**e["metadata"]))
                for e in elements]


def pydantic_classes():
    try:
        import pydantic
    except ImportError:
        return None
    if not pydantic.VERSION.startswith("2"):
        return None
    from pydantic import BaseModel, ConfigDict

    class PdMetadata(BaseModel):
        model_config = ConfigDict(extra="allow")
        source: str
        source_type: str
        loaded_datetime: str

    class PdElement(BaseModel):
        text: str
        structure: str = "uncategorized"
        metadata: PdMetadata

        @staticmethod
        def to_list_dict(elements):
            return [{"text": e.text, "structure": e.structure, "metadata": e.metadata.model_dump()}
                    for e in elements]

        @staticmethod
        def from_list_dict(elements):
            return [PdElement(text=e["text"], structure=e["structure"], metadata=PdMetadata(**e["metadata"]))
                    for e in elements]

    return PdElement, PdMetadata, f"pydantic {pydantic.VERSION}"


# ---- the work -----------------------------------------------------------------------------------

def make_records(n):
    return [{
        "text": f"Paragraph {i} of the document, with some words in it.",
        "structure": "uncategorized",
        "metadata": {
            "source": "report.pdf", "source_type": "pdf", "loaded_datetime": "2024-05-06 07:08:09",
            "page_number": i // 40 + 1,
            "coordinates": [72, 540, 100 + i % 700, 88 + i % 700],
            "layout_width": 612,
            "layout_height": 792,
            "font_size": 11,
            "font_family": "Helvetica",
            "sorted_element_format": [[11, "Helvetica"], [9, "Helvetica-Bold"]],
            "links": [],
            "file_id": "f" * 64,
            "chunk_id": f"{'f' * 64}-Chunker-{i + 1}",
        },
    } for i in range(n)]


def main():
    records = make_records(N)
    peers = [("orvant", CoreElement), ("plain Python", PyElement)]
    pd = pydantic_classes()
    if pd:
        peers.append((pd[2], pd[0]))
    else:
        print("pydantic 2 is not importable by this interpreter: the peer is plain Python only")

    # The peers take turns within each round, so that load on the machine falls on all of them.
    elements = {}
    for name, cls in peers:
        elements[name] = cls.from_list_dict(records)
        assert cls.to_list_dict(elements[name]) == records, name
    times = {name: ([], []) for name, _ in peers}
    for _ in range(REPEAT):
        for name, cls in peers:
            t = time.perf_counter()
            cls.from_list_dict(records)
            times[name][0].append(time.perf_counter() - t)
            t = time.perf_counter()
            cls.to_list_dict(elements[name])
            times[name][1].append(time.perf_counter() - t)
    results = {name: (min(f), min(t)) for name, (f, t) in times.items()}

    ours = results["orvant"]
    print(f"{N} records, ten metadata keys each; best of {REPEAT}")
    print(f"{'':16}{'from_list_dict':>16}{'to_list_dict':>16}")
    for name, (f, t) in results.items():
        print(f"{name:16}{f:15.3f}s{t:15.3f}s")
    for name, (f, t) in results.items():
        if name != "orvant":
            print(f"speed-up over {name}: from_list_dict x{f / ours[0]:.1f}, to_list_dict x{t / ours[1]:.1f}")

    md = CoreMetadata(source="s", source_type="pdf", loaded_datetime="d", font_size=11)
    pmd = PyMetadata(source="s", source_type="pdf", loaded_datetime="d", font_size=11)
    reads = 1_000_000
    for name, obj in (("orvant", md), ("plain Python", pmd)):
        t = time.perf_counter()
        for _ in range(reads):
            getattr(obj, "font_size", 0)
            getattr(obj, "page_number", -1)
        print(f"{name:16}{(time.perf_counter() - t) / (2 * reads) * 1e9:8.0f} ns per read with a default")


if __name__ == "__main__":
    main()
