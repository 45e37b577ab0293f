import copy

import pytest

from orvant.model.element_metadata import ElementMetadata, ValidationError

BASE = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-05-06 07:08:09"}


def meta(**extra):
    return ElementMetadata(**BASE, **extra)


def test_declared_fields_come_first_then_extras_in_given_order():
    md = ElementMetadata(page_number=1, source="a.pdf", zeta=2, source_type="pdf", alpha=3,
                         loaded_datetime="d")
    assert list(md.model_dump()) == ["source", "source_type", "loaded_datetime", "page_number",
                                     "zeta", "alpha"]


@pytest.mark.parametrize("steps, order", [
    # new key goes last
    ([("set", "font_size", 1)], ["page_number", "coordinates", "font_size"]),
    # re-assigning a key keeps its place
    ([("set", "page_number", 9)], ["page_number", "coordinates"]),
    # deleted then assigned again: goes to the end
    ([("del", "page_number", None), ("set", "page_number", 2)], ["coordinates", "page_number"]),
    ([("del", "coordinates", None)], ["page_number"]),
])
def test_extra_key_order_after_changes(steps, order):
    md = meta(page_number=1, coordinates=[1, 2, 3, 4])
    for op, key, value in steps:
        if op == "set":
            setattr(md, key, value)
        else:
            delattr(md, key)
    assert list(md.model_dump())[3:] == order


@pytest.mark.parametrize("kwargs, bad_fields", [
    ({"source": 1, "source_type": "pdf", "loaded_datetime": "d"}, ["source"]),
    ({"source": "s", "source_type": "pdf"}, ["loaded_datetime"]),
    ({}, ["source", "source_type", "loaded_datetime"]),
    ({"source": None, "source_type": 2.5, "loaded_datetime": b"x"},
     ["source", "source_type", "loaded_datetime"]),
])
def test_validation_errors_name_each_offending_field(kwargs, bad_fields):
    with pytest.raises(ValidationError) as info:
        ElementMetadata(**kwargs)
    assert isinstance(info.value, ValueError)
    assert [e["loc"] for e in info.value.errors()] == [(f,) for f in bad_fields]
    text = str(info.value)
    assert text.startswith(f"{len(bad_fields)} validation error")
    for f in bad_fields:
        assert f"\n{f}\n" in text + "\n"


def test_numbers_are_not_converted_and_extras_are_not_checked():
    with pytest.raises(ValidationError):
        ElementMetadata(source=1, source_type="pdf", loaded_datetime="d")
    obj = object()
    md = meta(any_value=obj, none=None, nested={"a": [1, (2, 3)]})
    assert md.any_value is obj and md.none is None


def test_str_subclass_is_kept_as_given():
    class Name(str):
        pass
    name = Name("x")
    assert meta(source_name=name).source_name is name
    assert ElementMetadata(source=name, source_type="t", loaded_datetime="d").source is name


def test_keyword_given_twice_is_a_type_error():
    base = meta(page_number=1)
    with pytest.raises(TypeError):
        ElementMetadata(**vars(base), source="again")


def test_positional_arguments_are_refused():
    with pytest.raises(TypeError):
        ElementMetadata("a", "b", "c")


def test_attribute_read_and_read_with_default():
    md = meta(present=None, **{"heading 1": "Intro"})
    assert md.present is None
    assert getattr(md, "present", 5) is None  # present with a null value gives the null
    assert getattr(md, "font_size", None) is None
    assert getattr(md, "heading 1", "") == "Intro"
    assert hasattr(md, "present") and not hasattr(md, "font_size")
    with pytest.raises(AttributeError, match="font_size"):
        md.font_size


def test_assignment_is_not_validated_even_on_declared_fields():
    md = meta()
    md.source = 42
    assert md.source == 42
    assert list(md.model_dump())[:3] == ["source", "source_type", "loaded_datetime"]
    assert md.model_dump()["source"] == 42


def test_delete_absent_key_is_attribute_error():
    md = meta(a=1)
    del md.a
    with pytest.raises(AttributeError):
        del md.a
    with pytest.raises(AttributeError):
        md.a


def test_declared_fields_cannot_be_deleted():
    md = meta()
    with pytest.raises(AttributeError):
        del md.source
    assert md.source == "a.pdf"


def test_vars_gives_only_the_declared_fields():
    md = meta(page_number=1)
    assert vars(md) == BASE
    assert list(vars(md)) == ["source", "source_type", "loaded_datetime"]
    derived = ElementMetadata(**vars(md), font_size=10)
    assert derived.model_dump() == {**BASE, "font_size": 10}
    derived.page_number = 3
    assert not hasattr(md, "font_size") and md.page_number == 1


def test_iteration_gives_pairs_in_dump_order_and_records_are_truthy():
    md = meta(b=2, a=1)
    assert list(md) == list(md.model_dump().items())
    assert dict(md) == md.dict()
    assert bool(ElementMetadata(source="", source_type="", loaded_datetime=""))


def test_dump_rebuilds_containers_and_keeps_other_values():
    obj = object()
    inner = [1, {"x": [2]}]
    md = meta(table=[["a", "b"], ["c", "d"]], pair=(1, [2]), inner=inner, obj=obj)
    dumped = md.model_dump()
    assert dumped["table"] == [["a", "b"], ["c", "d"]]
    assert dumped["table"] is not md.table and dumped["table"][0] is not md.table[0]
    assert dumped["pair"] == (1, [2]) and dumped["pair"][1] is not md.pair[1]
    assert dumped["inner"][1]["x"] is not inner[1]["x"]
    assert dumped["obj"] is obj
    dumped["inner"][1]["x"].append(3)
    assert inner == [1, {"x": [2]}]


@pytest.mark.parametrize("exclude", [{"page_number", "source"}, ["page_number", "source"],
                                     ("page_number", "source", "absent"), {"page_number": True, "source": True}])
def test_dump_with_exclude(exclude):
    md = meta(page_number=1, chunk_id="c")
    assert md.model_dump(exclude=exclude) == {"source_type": "pdf", "loaded_datetime": BASE["loaded_datetime"],
                                              "chunk_id": "c"}
    assert md.page_number == 1


def test_dict_is_model_dump():
    md = meta(title="T", charset="utf-8")
    assert md.dict() == md.model_dump()
    assert list(md.dict()) == list(md.model_dump())


def test_model_copy_is_shallow():
    rows = [["a"]]
    md = meta(raw_table=rows, page_number=1)
    cp = md.model_copy()
    assert type(cp) is ElementMetadata and cp == md and cp is not md
    cp.table_id = "t"
    del cp.page_number
    cp.source = "other"
    assert not hasattr(md, "table_id") and md.page_number == 1 and md.source == "a.pdf"
    assert cp.raw_table is rows
    assert copy.copy(md).raw_table is rows


def test_deep_copy_copies_nested_values_and_keeps_sharing_inside():
    shared = [1]
    md = meta(a={"x": shared}, b=shared, t=(shared,), s="text")
    cp = copy.deepcopy(md)
    assert cp == md
    cp.a["x"].append(2)
    assert md.a == {"x": [1]}
    assert cp.b is cp.a["x"] and cp.t[0] is cp.b  # one object copied once
    assert cp.s is md.s


def test_deep_copy_of_a_self_referencing_metadata():
    md = meta()
    md.me = md
    md.lst = [md]
    cp = copy.deepcopy(md)
    assert cp.me is cp and cp.lst[0] is cp


@pytest.mark.parametrize("other, equal", [
    (meta(a=1, b=[2]), True),
    (meta(b=[2], a=1), True),  # order of extra keys does not matter
    (meta(a=1), False),
    (meta(a=1, b=[3]), False),
    (ElementMetadata(source="x", source_type="pdf", loaded_datetime=BASE["loaded_datetime"], a=1, b=[2]), False),
    ({**BASE, "a": 1, "b": [2]}, False),
    (None, False),
])
def test_equality(other, equal):
    md = meta(a=1, b=[2])
    assert (md == other) is equal
    assert (md != other) is (not equal)


def test_equality_needs_the_same_class_and_records_are_unhashable():
    class Sub(ElementMetadata):
        pass
    assert Sub(**BASE) != ElementMetadata(**BASE)
    with pytest.raises(TypeError):
        hash(meta())


def test_different_insertion_orders_compare_equal_but_dump_differently():
    a, b = meta(), meta()
    a.x, a.y = 1, 2
    b.y, b.x = 2, 1
    assert a == b
    assert list(a.model_dump()) != list(b.model_dump())


def test_repr_and_str_show_every_key():
    md = meta(page_number=1)
    assert repr(md) == ("ElementMetadata(source='a.pdf', source_type='pdf', "
                        "loaded_datetime='2024-05-06 07:08:09', page_number=1)")
    assert str(md) == "source='a.pdf' source_type='pdf' loaded_datetime='2024-05-06 07:08:09' page_number=1"


def test_class_reads_as_its_module():
    assert ElementMetadata.__module__ == "orvant.model.element_metadata"
    assert ElementMetadata.__name__ == "ElementMetadata"
    assert ValidationError.__module__ == "orvant.model.element_metadata"


def test_deep_nesting_fails_cleanly():
    value = []
    for _ in range(100000):
        value = [value]
    md = meta(deep=value)
    with pytest.raises(RecursionError):
        md.model_dump()


def test_cycles_through_extra_keys_are_collected():
    import gc
    import weakref
    md = meta()
    md.me = md
    md.others = [Element_with(md)]
    ref = weakref.ref(md)
    del md
    gc.collect()
    assert ref() is None


def Element_with(md):
    from orvant.model.element import Element
    return Element(text="x", metadata=md)


class Tracked(ElementMetadata):
    kind: str = "plain"


class Custom(ElementMetadata):
    def __getattr__(self, name):
        if name == "magic":
            return 42
        return super().__getattr__(name)


@pytest.mark.parametrize("cls", [ElementMetadata, Tracked, Custom])
def test_subclasses_keep_the_attribute_protocol(cls):
    md = cls(**BASE, extra=1)
    assert md.extra == 1 and getattr(md, "absent", "d") == "d"
    md.late = [1]
    assert list(md.model_dump())[-2:] == ["extra", "late"] and md.late == [1]
    del md.late
    with pytest.raises(AttributeError):
        md.late
    with pytest.raises(AttributeError):
        del md.late
    assert type(md.model_copy()) is cls and copy.deepcopy(md) == md


def test_derived_metadata_field():
    md = Tracked(**BASE, page_number=1)
    assert list(vars(md)) == ["source", "source_type", "loaded_datetime", "kind"]
    assert md.kind == "plain" and list(md.model_dump()) == ["source", "source_type", "loaded_datetime", "kind",
                                                            "page_number"]
    assert Custom(**BASE).magic == 42
