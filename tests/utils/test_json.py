"""The JSON writer and reader against the host's json module: identical bytes for generated nested
values, identical values and errors when reading."""
import collections
import enum
import json
import math
import random

import pytest

from orvant import _core

u = _core.utils

BOUNDARY_FLOATS = [1e16, 9999999999999998.0, 1.0000000000000002e16, 1e15, 0.0001, 0.00009999999999999999,
                   1e-05, 0.00010000000000000002, 0.0, -0.0, 0.1, 1 / 3, 5e-324, 1.7976931348623157e308, 2.5e20,
                   -1e-7, 123456789012345.67, float("nan"), float("inf"), -float("inf")]
SPECIAL_STRINGS = ["", "plain", "é", "ü中文", "\U0001F600", "\U00010000\U0010FFFF", "\ud800", "\udfff", "\ud800x",
                   "\udbff\udc00", "\x00\x01\x1f\x7f\x80\x9f", "\"\\/", "\b\f\n\r\t", "\u2028\u2029", "\ufeff",
                   "tab\there"]
BIG_INTS = [2 ** 63 - 1, -(2 ** 63), 2 ** 63, -(2 ** 63) - 1, 10 ** 30, -(10 ** 40), 0, -1]


def random_string(r):
    pool = "ab \"\\/\n\t\x00\x7fé中\U0001F600\ud800\udc00\u2028"
    return "".join(r.choice(pool) for _ in range(r.randint(0, 8)))


def random_value(r, depth=0):
    kinds = ["none", "bool", "int", "big", "float", "special", "str"]
    if depth < 4:
        kinds += ["list", "tuple", "dict", "dict"]
    k = r.choice(kinds)
    if k == "none":
        return None
    if k == "bool":
        return r.random() < 0.5
    if k == "int":
        return r.randint(-10 ** 6, 10 ** 6)
    if k == "big":
        return r.choice(BIG_INTS)
    if k == "float":
        return r.choice([r.uniform(-1, 1) * 10 ** r.randint(-20, 20), r.choice(BOUNDARY_FLOATS)])
    if k == "special":
        return r.choice(SPECIAL_STRINGS)
    if k == "str":
        return random_string(r)
    n = r.randint(0, 4)
    if k == "list":
        return [random_value(r, depth + 1) for _ in range(n)]
    if k == "tuple":
        return tuple(random_value(r, depth + 1) for _ in range(n))
    d = {}
    for _ in range(n):
        key = r.choice([random_string(r), r.randint(-5, 5), r.choice(BOUNDARY_FLOATS), True, False, None,
                        r.choice(SPECIAL_STRINGS), 10 ** 25])
        d[key] = random_value(r, depth + 1)
    return d


GENERATED = [random_value(random.Random(seed)) for seed in range(400)]

# Host objects written directly, and the same through the core's values.
WRITERS = {"direct": u.json_dumps, "values": u.json_dumps_value}
READERS = {"direct": u.json_loads, "values": u.json_loads_value}


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("indent", [None, 0, 2, 4])
@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_writer_gives_the_hosts_bytes(writer, indent, ensure_ascii):
    values = GENERATED + [BOUNDARY_FLOATS, SPECIAL_STRINGS, BIG_INTS, {f: f for f in BOUNDARY_FLOATS}]
    for v in values:
        assert WRITERS[writer](v, indent=indent, ensure_ascii=ensure_ascii) == \
            json.dumps(v, indent=indent, ensure_ascii=ensure_ascii)


class Sub(str):
    pass


class Num(enum.IntEnum):
    A = 7


class FloatSub(float):
    def __repr__(self):
        return "not used"


@pytest.mark.parametrize("value", [
    {"s": Sub("x"), "n": Num.A, "f": FloatSub(1.5), "od": collections.OrderedDict(b=[1, (2,)])},
    [collections.defaultdict(list, a=[1])],
], ids=["subclasses", "defaultdict"])
@pytest.mark.parametrize("writer", WRITERS)
def test_subclasses_of_json_types_are_written_as_the_host_writes_them(value, writer):
    assert WRITERS[writer](value, indent=4) == json.dumps(value, indent=4)


def self_list():
    x = []
    x.append([x])
    return x


def self_dict():
    d = {}
    d["k"] = {"inner": d}
    return d


@pytest.mark.parametrize("value, exc, message", [
    ({(1, 2): 1}, TypeError, "keys must be str, int, float, bool or None, not tuple"),
    ({"a": object()}, TypeError, "Object of type object is not JSON serializable"),
    ([{1, 2}], TypeError, "Object of type set is not JSON serializable"),
    ([b"x"], TypeError, "Object of type bytes is not JSON serializable"),
    (self_list(), ValueError, "Circular reference detected"),
    (self_dict(), ValueError, "Circular reference detected"),
])
def test_writer_errors_are_the_hosts(value, exc, message):
    with pytest.raises(exc) as host:
        json.dumps(value)
    writers = [u.json_dumps] + ([u.json_dumps_value] if exc is TypeError else [])  # values hold no cycles
    for writer in writers:
        with pytest.raises(exc) as ours:
            writer(value)
        assert str(ours.value) == str(host.value) == message


def test_shared_but_not_circular_values_are_fine():
    shared = [1, 2]
    value = {"a": shared, "b": shared}
    assert u.json_dumps(value, indent=4) == json.dumps(value, indent=4)


@pytest.mark.parametrize("writer", WRITERS)
def test_nan_refused_when_not_allowed(writer):
    with pytest.raises(ValueError, match="Out of range float values are not JSON compliant"):
        WRITERS[writer]([float("nan")], allow_nan=False)


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("indent", [None, 4])
def test_reader_reads_what_the_host_reads(reader, indent):
    for v in GENERATED:
        for text in (json.dumps(v, indent=indent), json.dumps(v, indent=indent, ensure_ascii=False)):
            assert same(READERS[reader](text), json.loads(text))


READ_TEXTS = [
    '{"a": 1, "b": 2, "a": 3}', '[1.0, 1, -0, -0.0, 1e400, -1e400, 1E2, 1e-400]',
    '123456789012345678901234567890', '-123456789012345678901234567890', '"\\ud83d\\ude00"', '"\\ud800\\u0041"',
    '"\\udc00\\ud800"', '"\\u00e9\\/"', ' \t\n\r[ ]\n', '{}', '[NaN, Infinity, -Infinity]', '"é中"', '0', '2.5',
]


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("text", READ_TEXTS)
def test_reader_values(reader, text):
    assert same(READERS[reader](text), json.loads(text))


BAD_TEXTS = [
    "", " ", "[1,]", '{"a":1,}', '{"a" 1}', "{a:1}", "[1 2]", '"abc', '"a\\x"', '"a\\u12"', '"a\\u12x4"', '"\\',
    '"a\x01"', "1 2", "-", "-x", "01", "1.", "1e", "1e+", "[", "{", '{"a"', '{"a":', "nul", "NaNx",
    "[1,\n 2 x]", "\ufeff1", '"é" x', '{"a":1 "b"}', '"\\ud800\\u12"', '"é\x01"', "é", "[1,\n\n é]", "[true,",
    "Infinityx", "-Infinit", "[01]", "\x00"]


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("text", BAD_TEXTS)
def test_reader_errors_are_the_hosts(reader, text):
    with pytest.raises(json.JSONDecodeError) as host:
        json.loads(text)
    with pytest.raises(json.JSONDecodeError) as ours:
        READERS[reader](text)
    h, o = host.value, ours.value
    assert (o.msg, o.doc, o.pos, o.lineno, o.colno, str(o)) == (h.msg, h.doc, h.pos, h.lineno, h.colno, str(h))
    assert isinstance(o, ValueError)


def test_deep_nesting_is_refused_without_a_crash():
    with pytest.raises(RecursionError):
        u.json_loads("[" * 5000 + "]" * 5000)
    assert u.json_loads("[" * 500 + "]" * 500) == json.loads("[" * 500 + "]" * 500)
    deep = []
    for _ in range(2100):  # beyond the writers' limit, within what the value conversion walks
        deep = [deep]
    for writer in WRITERS.values():
        with pytest.raises(RecursionError):
            writer(deep)


def mutations(seed, count):
    r = random.Random(seed)
    sources = [json.dumps(v, indent=r.choice([None, 2])) for v in GENERATED[:60]]
    alphabet = list('{}[]",:.-+eE0123456789 \n\tnulltruefalseNaNInfinity\\u00e9\x01') + ["\\ud800", "\\u", "é", "\U0001F600"]
    for _ in range(count):
        text = r.choice(sources)
        for _ in range(r.randint(1, 3)):
            k = r.randint(0, len(text))
            op = r.random()
            if op < 0.4:
                text = text[:k] + r.choice(alphabet) + text[k:]
            elif op < 0.8:
                text = text[:k] + text[k + r.randint(1, 3):]
            else:
                text = text[:k]
        yield text


@pytest.mark.parametrize("reader", READERS)
def test_mutated_texts_read_or_fail_as_the_host(reader):
    for text in mutations(11, 3000):
        try:
            want = ("ok", json.loads(text))
        except json.JSONDecodeError as e:
            want = ("err", e.msg, e.pos)
        try:
            got = ("ok", READERS[reader](text))
        except json.JSONDecodeError as e:
            got = ("err", e.msg, e.pos)
        assert got[0] == want[0], text
        if got[0] == "ok":
            assert same(got[1], want[1]), text
        else:
            assert got == want, text
