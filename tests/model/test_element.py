import copy
import os
import subprocess

import pytest

from orvant.model import Element, ElementMetadata
from orvant.model import element as element_module
from orvant.model.element_metadata import ValidationError

BASE = {"source": "doc.txt", "source_type": "txt", "loaded_datetime": "2024-05-06 07:08:09"}


def meta(**extra):
    return ElementMetadata(**BASE, **extra)


def record(text="t", structure="uncategorized", **extra):
    return {"text": text, "structure": structure, "metadata": {**BASE, **extra}}


# ---- construction -------------------------------------------------------------------------------

def test_default_structure_and_shared_metadata_object():
    md = meta()
    a = Element(text="one", metadata=md)
    b = Element(text="two", metadata=md, structure="title")
    assert a.structure == "uncategorized" and b.structure == "title"
    assert a.metadata is md and b.metadata is md
    a.metadata.page_number = 4
    assert b.metadata.page_number == 4


def test_metadata_from_a_mapping_becomes_a_metadata_object():
    el = Element(text="", metadata={"page_number": 2, **BASE, "k": [1]})
    assert type(el.metadata) is ElementMetadata
    assert list(el.metadata.model_dump()) == ["source", "source_type", "loaded_datetime", "page_number", "k"]


def test_unknown_names_are_dropped_at_construction():
    el = Element(text="x", metadata=meta(), colour="red")
    assert list(vars(el)) == ["text", "structure", "metadata"]
    assert not hasattr(el, "colour")


@pytest.mark.parametrize("kwargs, bad", [
    ({"metadata": meta()}, [("text",)]),
    ({"text": "x"}, [("metadata",)]),
    ({"text": 1, "metadata": meta()}, [("text",)]),
    ({"text": "x", "structure": None, "metadata": meta()}, [("structure",)]),
    ({"text": "x", "metadata": 7}, [("metadata",)]),
    ({"text": "x", "metadata": [("source", "s")]}, [("metadata",)]),
    ({"text": None, "metadata": {"source": 1, "source_type": "t"}},
     [("text",), ("metadata", "source"), ("metadata", "loaded_datetime")]),
])
def test_validation_errors_name_each_offending_field(kwargs, bad):
    with pytest.raises(ValidationError) as info:
        Element(**kwargs)
    assert isinstance(info.value, ValueError)
    assert [e["loc"] for e in info.value.errors()] == bad


def test_any_structure_string_is_kept():
    assert Element(text="x", structure="heading 7", metadata=meta()).structure == "heading 7"


# ---- attribute protocol -------------------------------------------------------------------------

def test_fields_can_be_assigned_without_validation_but_nothing_else():
    el = Element(text="x", metadata=meta())
    el.structure = "table"
    el.text = 5
    assert el.structure == "table" and el.text == 5
    with pytest.raises(ValueError):
        el.page_number = 1
    with pytest.raises(AttributeError):
        el.page_number
    assert getattr(el, "page_number", None) is None


def test_vars_iteration_and_truthiness():
    md = meta()
    el = Element(text="", structure="", metadata=md)
    assert vars(el) == {"text": "", "structure": "", "metadata": md}
    assert list(el) == [("text", ""), ("structure", ""), ("metadata", md)]
    assert bool(el)


# ---- dumps, copies, equality --------------------------------------------------------------------

def test_model_dump_dumps_the_metadata_too():
    el = Element(text="x", metadata=meta(rows=[["a"]]))
    dumped = el.model_dump()
    assert dumped == {"text": "x", "structure": "uncategorized", "metadata": {**BASE, "rows": [["a"]]}}
    assert dumped["metadata"]["rows"] is not el.metadata.rows
    assert el.model_dump(exclude={"metadata"}) == {"text": "x", "structure": "uncategorized"}
    assert el.dict() == dumped


def test_model_copy_shares_the_metadata_object():
    el = Element(text="x", metadata=meta())
    cp = el.model_copy()
    assert cp == el and cp.metadata is el.metadata
    cp.text = "y"
    assert el.text == "x"


def test_deep_copy_shares_nothing_changeable():
    el = Element(text="x", metadata=meta(index=[1]))
    cp = copy.deepcopy(el)
    assert cp == el and cp.metadata is not el.metadata
    cp.metadata.index.append(2)
    cp.metadata.extra = 1
    assert el.metadata.index == [1] and not hasattr(el.metadata, "extra")
    both = copy.deepcopy([el, el])
    assert both[0] is both[1] and both[0] is not el


@pytest.mark.parametrize("change, equal", [
    (lambda e: None, True),
    (lambda e: setattr(e, "text", "other"), False),
    (lambda e: setattr(e, "structure", "title"), False),
    (lambda e: setattr(e.metadata, "page_number", 1), False),
])
def test_equality_compares_fields_and_metadata(change, equal):
    a = Element(text="x", metadata=meta(k=1))
    b = Element(text="x", metadata=meta(k=1))
    change(b)
    assert (a == b) is equal


def test_removing_an_element_by_value():
    a = Element(text="a", metadata=meta())
    b = Element(text="b", metadata=meta())
    items = [a, b]
    items.remove(Element(text="b", metadata=meta()))
    assert items == [a]


# ---- list conversions ---------------------------------------------------------------------------

def test_empty_lists():
    assert Element.to_list_dict([]) == []
    assert Element.from_list_dict([]) == []


def test_round_trip_gives_canonical_order_and_drops_other_top_level_keys():
    rec = {"metadata": {"page_number": 1, **BASE, "z": {"a": 1}}, "extra": 1, "structure": "title", "text": "T"}
    back = Element.to_list_dict(Element.from_list_dict([rec]))
    assert back == [{"text": "T", "structure": "title", "metadata": {**BASE, "page_number": 1, "z": {"a": 1}}}]
    assert list(back[0]) == ["text", "structure", "metadata"]
    assert list(back[0]["metadata"]) == ["source", "source_type", "loaded_datetime", "page_number", "z"]


def test_from_list_dict_takes_values_over_unchanged_and_leaves_records_alone():
    rows = [["a", "b"]]
    rec = record(raw_table=rows)
    before = copy.deepcopy(rec)
    (el,) = Element.from_list_dict([rec])
    assert el.metadata.raw_table is rows
    assert rec == before


def test_to_list_dict_gives_each_record_its_own_metadata():
    md = meta(links=["u"])
    recs = Element.to_list_dict([Element(text="a", metadata=md), Element(text="b", metadata=md)])
    recs[0]["metadata"]["page_number"] = 1
    recs[0]["metadata"]["links"].append("v")
    assert "page_number" not in recs[1]["metadata"] and recs[1]["metadata"]["links"] == ["u"]
    assert md.links == ["u"] and not hasattr(md, "page_number")


def test_to_list_dict_takes_any_iterable_and_keys_set_later():
    md = meta()
    el = Element(text="a", metadata=md)
    md.chunk_id = "c-1"
    recs = Element.to_list_dict(iter([el]))
    assert list(recs[0]["metadata"])[-1] == "chunk_id"


class Plain:
    def __init__(self, **kw):
        self.__dict__.update(kw)


class Dumpable:
    def model_dump(self):
        return {"custom": True}


@pytest.mark.parametrize("item", [
    Plain(structure="s", metadata=meta()),
    Plain(text="t", metadata=meta()),
    Plain(text="t", structure="s"),
    Plain(text="t", structure="s", metadata={"source": "x"}),
])
def test_to_list_dict_attribute_errors(item):
    with pytest.raises(AttributeError):
        Element.to_list_dict([item])


def test_to_list_dict_uses_the_metadata_objects_own_dump():
    recs = Element.to_list_dict([Plain(text="t", structure="s", metadata=Dumpable())])
    assert recs == [{"text": "t", "structure": "s", "metadata": {"custom": True}}]


@pytest.mark.parametrize("bad, error, message", [
    (["text", "structure"], TypeError, None),                                  # not a mapping
    ("text", TypeError, None),
    ({"structure": "s", "metadata": {}}, KeyError, "text"),
    ({"text": "t", "metadata": BASE}, KeyError, "structure"),                  # no default here
    ({"text": 1, "structure": "s"}, KeyError, "metadata"),                     # key error before validation
    ({"text": "t", "structure": "s", "metadata": [1]}, TypeError, None),
    ({"text": 1, "structure": "s", "metadata": {1: "x", "source": 2}}, TypeError, "strings"),
    ({"text": 1, "structure": "s", "metadata": {"source": 2}}, ValidationError, "ElementMetadata"),
    ({"text": 1, "structure": None, "metadata": BASE}, ValidationError, "for Element"),
])
def test_from_list_dict_failure_order(bad, error, message):
    good = record()
    with pytest.raises(error) as info:
        Element.from_list_dict([good, bad, "never reached"])
    if message:
        assert message in str(info.value)


def test_from_list_dict_element_error_names_both_fields():
    with pytest.raises(ValidationError) as info:
        Element.from_list_dict([{"text": 1, "structure": None, "metadata": BASE}])
    assert [e["loc"] for e in info.value.errors()] == [("text",), ("structure",)]


def test_from_list_dict_accepts_other_mappings_as_metadata():
    from types import MappingProxyType
    (el,) = Element.from_list_dict([{"text": "t", "structure": "s", "metadata": MappingProxyType({**BASE, "k": 1})}])
    assert el.metadata.k == 1


# ---- derivation ---------------------------------------------------------------------------------

class NestedElement(Element):
    element_id: int = 0

    def to_element(self):
        md = copy.deepcopy(self.metadata)
        md.element_id = self.element_id
        return Element(text=self.text, metadata=md, structure=self.structure)


class Required(Element):
    rank: int
    note: "str" = "n"


def test_derived_class_adds_a_declared_field():
    n = NestedElement(text="t", structure="", metadata={**BASE, "group_id": ["g"]})
    assert n.element_id == 0
    assert list(vars(n)) == ["text", "structure", "metadata", "element_id"]
    assert list(n.model_dump()) == ["text", "structure", "metadata", "element_id"]
    n.element_id = 7
    cp = copy.deepcopy(n)
    assert type(cp) is NestedElement and cp == n and cp.element_id == 7
    cp.metadata.group_id.append("h")
    assert n.metadata.group_id == ["g"]
    assert n.model_copy().element_id == 7
    n2 = NestedElement(text="t", structure="", metadata=n.metadata, element_id=7)
    assert n2 == n and n2 != Element(text="t", structure="", metadata=n.metadata)
    el = n.to_element()
    assert type(el) is Element and el.metadata.element_id == 7 and el.structure == ""
    assert not hasattr(n.metadata, "element_id")


def test_derived_field_validation_and_required_fields():
    assert Required(text="t", metadata=meta(), rank=2).note == "n"
    with pytest.raises(ValidationError) as info:
        Required(text="t", metadata=meta())
    assert [e["loc"] for e in info.value.errors()] == [("rank",)]
    with pytest.raises(ValidationError):
        NestedElement(text="t", metadata=meta(), element_id="7")
    with pytest.raises(ValidationError):
        Required(text="t", metadata=meta(), rank=1, note=3)


def test_derived_class_may_override_init():
    class Custom(Element):
        def __init__(self, **kw):
            kw.setdefault("structure", "paragraph")
            super().__init__(**kw)
    assert Custom(text="x", metadata=meta()).structure == "paragraph"


# ---- constants ----------------------------------------------------------------------------------

def test_structure_constants():
    names = [n for n in vars(element_module) if n.isupper()]
    assert names == ["UNCATEGORIZED_TEXT", "HEADER", "TITLE", "HEADING", "PARAGRAPH", "TABLE", "AUDIO",
                     "IMAGE", "VIDEO", "FOOTER", "FOOTNOTE", "MAX_HEADING_LEVEL"]
    m = element_module
    assert (m.UNCATEGORIZED_TEXT, m.HEADER, m.TITLE, m.PARAGRAPH, m.TABLE, m.AUDIO, m.IMAGE, m.VIDEO, m.FOOTER,
            m.FOOTNOTE) == ("uncategorized", "header", "title", "paragraph", "table", "audio", "image", "video",
                            "footer", "footnote")
    assert m.HEADING == ("heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6")
    assert isinstance(m.HEADING, tuple)
    assert m.MAX_HEADING_LEVEL == 6 and m.HEADING[m.MAX_HEADING_LEVEL] == "heading 6"


def test_source_type_constants():
    from orvant.model import element_metadata as mm
    names = [n for n in vars(mm) if n.isupper()]
    assert names == ["PDF", "DOCX", "XLSX", "PPTX", "CSV", "TXT", "HTML", "AUDIO", "IMAGE", "VIDEO"]
    assert [getattr(mm, n) for n in names] == ["pdf", "docx", "xlsx", "pptx", "csv", "txt", "html", "audio",
                                               "image", "video"]
    assert mm.AUDIO == element_module.AUDIO


def test_package_exports():
    import orvant.model
    assert orvant.model.__all__ == ["Element", "ElementMetadata"]
    assert Element.__module__ == "orvant.model.element"


# A new record subclass made in each call, its first instance made at once, with the collector run
# at almost every allocation: making that first instance allocates, and the collection it starts
# looks at the instance before its layout is made.
_FRESH_SUBCLASSES = r"""
import gc, sys
from orvant.model import Element, ElementMetadata
gc.set_threshold(1, 1000, 1000)
base = {"source": "doc.txt", "source_type": "txt", "loaded_datetime": "2024-05-06 07:08:09"}
def element():
    class Sub(Element):
        element_id: int = 0
    return Sub(text="t", metadata=ElementMetadata(**base))
def metadata():
    class Sub(ElementMetadata):
        element_id: int = 0
    return Sub(**base)
make = {"Element": element, "ElementMetadata": metadata}[sys.argv[1]]
kept = []
for i in range(3_000):
    assert make().element_id == 0
    kept.append([[j] for j in range(i % 17)])
    if len(kept) > 40:
        kept.clear()
print("made", i + 1)
"""


@pytest.mark.parametrize("base", ["Element", "ElementMetadata"])
def test_fresh_subclasses_live_through_frequent_collections(base):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.environ.get("ORVANT_BUILD_DIR", os.path.join(root, "build"))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.join(build, "python"), root]))
    p = subprocess.run(["/usr/bin/python3", "-c", _FRESH_SUBCLASSES, base], env=env, capture_output=True, text=True,
                       timeout=300)
    assert (p.returncode, p.stdout) == (0, "made 3000\n"), p.stderr[-2000:]


def test_derived_class_may_redeclare_a_field_default():
    class Pending(Element):
        structure: str = ""
    p = Pending(text="t", metadata=meta())
    assert p.structure == "" and vars(p)["structure"] == ""
    p.structure = "title"
    assert p.structure == "title" and p.model_dump()["structure"] == "title"
    assert Pending(text="t", metadata=meta(), structure="x").structure == "x"
