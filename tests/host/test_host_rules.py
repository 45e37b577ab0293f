"""The core's host rules checked against the host itself over generated inputs."""
import random
import struct

import pytest

from orvant import _core

h = _core.host

ALL = "".join(chr(c) for c in range(0x110000))
# Each character alone between spaces: case mapping per character, final sigma included.
SPACED = " ".join(ALL)


def test_character_classes_of_every_code_point():
    got = h.classify(ALL)
    bad = []
    for c, ch in enumerate(ALL):
        want = (ch.isalpha() | ch.isdecimal() << 1 | ch.isdigit() << 2 | ch.isnumeric() << 3
                | ch.isspace() << 4 | ch.isupper() << 5 | ch.islower() << 6 | ch.isprintable() << 7)
        if got[c] != want:
            bad.append(hex(c))
    assert bad == []


@pytest.mark.parametrize("name", ["lower", "upper", "casefold", "title", "capitalize"])
def test_case_mapping_of_every_code_point(name):
    assert getattr(h, name)(SPACED) == getattr(str, name)(SPACED)
    assert getattr(h, name)(ALL[:0x3000]) == getattr(str, name)(ALL[:0x3000])


@pytest.mark.parametrize("text", [
    "ΟΔΟΣ", "ΣΑΣ Σ", "AΣ.", "AΣ'b", "Σ", "aΣ\u0345", "ʰΣ", "İstanbul", "straße", "ǅungla ǈ",
    "hello world's", "ﬁne ﬂow", "", "ß", "ΑΣ\u0301 b", "x\u00adΣ"])
@pytest.mark.parametrize("name", ["lower", "upper", "casefold", "title", "capitalize"])
def test_case_mapping_in_context(text, name):
    assert getattr(h, name)(text) == getattr(str, name)(text)


PRED_TEXTS = ["", "abc", "ABC", "Abc Def", "ABC def", "Abc DEF", "ǅa", "a1", "123", "١٢٣", "½", "²",
              " \t\n", "\x1c\x85\u2028", "a b", "Ⅻ", "ǅ", "ﬁ", "x\u200b", "\x7f", "ß1"]


@pytest.mark.parametrize("name", ["space", "alpha", "decimal", "digit", "numeric", "alnum", "upper",
                                  "lower", "title", "printable"])
def test_text_predicates(name):
    for t in PRED_TEXTS:
        assert getattr(h, "is_%s_text" % name)(t) == getattr(str, "is" + name)(t), t


def random_doubles(n, seed):
    r = random.Random(seed)
    for _ in range(n):
        yield struct.unpack("d", struct.pack("Q", r.getrandbits(64)))[0]
    for _ in range(n):
        yield r.uniform(-1, 1) * 10 ** r.randint(-30, 30)


BOUNDARY_FLOATS = [1e16, 1e15, 9999999999999998.0, 1.0000000000000002e16, 0.0001, 0.00009999999999999999,
                   1e-05, 0.0, -0.0, 0.1, 1 / 3, 5e-324, 1.7976931348623157e308, 2.5e20, 123456789.125,
                   float("nan"), float("inf"), -float("inf"), 1e22, 1e23]


def test_repr_float_matches_the_host():
    bad = [x for x in list(random_doubles(100000, 7)) + BOUNDARY_FLOATS if h.repr_float(x) != repr(x)]
    assert bad == []


@pytest.mark.parametrize("x", [0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 10.5, 11.5, 0.49999999999999994,
                               4503599627370495.5, 1e18, -7.0, 3.7])
def test_round_to_integer_takes_halves_to_even(x):
    assert h.round_half_even(x) == round(x)


@pytest.mark.parametrize("x, exc", [(float("nan"), ValueError), (float("inf"), OverflowError),
                                    (1e300, OverflowError)])
def test_round_to_integer_errors(x, exc):
    with pytest.raises(exc):
        h.round_half_even(x)


def test_round_to_digits_matches_the_host():
    r = random.Random(3)
    cases = [(0.125, 2), (0.375, 2), (2.675, 2), (25.0, -1), (35.0, -1), (25.4, -1), (123456.0, -10),
             (5e-324, 400), (1e300, -300), (-0.5, 0), (1.5, 0), (float("inf"), 2), (0.0, 3)]
    for _ in range(50000):
        x = r.uniform(-1e4, 1e4) * 10 ** r.randint(-6, 6)
        cases.append((x, r.randint(-6, 9)))
        cases.append((round(x, 3) + 0.0005, 3))  # near-ties
    bad = [(x, n) for x, n in cases if h.round_ndigits(x, n) != round(x, n)]
    assert bad == []
    with pytest.raises(OverflowError):
        h.round_ndigits(1.7e308, -308)


STRINGS = ["", "a", "it's", 'say "hi"', "both ' and \"", "back\\slash", "\t\n\r\x00\x1f\x7f\x80\x9f\xa0\xad",
           "é ü 中文", "\u2028\u2029\u200b\ufeff", "\ud800 \udfff", "\U0001F600 \U000E0001 \U0010FFFF",
           "\U0001D11E"]


@pytest.mark.parametrize("s", STRINGS)
def test_repr_str(s):
    assert h.repr_str(s) == repr(s)


class Thing:
    def __repr__(self):
        return "Thing<é>"

    def __str__(self):
        return "thing"


VALUES = [None, True, False, 0, -12, 10 ** 30, -(10 ** 25), 1.5, 1e16, float("nan"), "x", "it's",
          [], (), {}, (1,), (1, 2), [1, [2, (3,)]], {"a": 1, 2: [None], (1, 2): {"b": 2.5}, None: True},
          {1.0: "x", True: "y"}, [Thing()], {"t": Thing()}]


@pytest.mark.parametrize("v", VALUES, ids=range(len(VALUES)))
def test_repr_and_str_of_values(v):
    assert h.repr(v) == repr(v)
    assert h.str(v) == str(v)


def test_str_of_an_opaque_uses_its_str():
    assert h.str(Thing()) == "thing"


SPLIT_TEXTS = ["", "   ", "a b  c", "  a\u3000b\x1cc\x85 ", "a,b,,c,", ",", "abc", "a\u00a0b\u2009c ",
               "x::y::z", "\u180e a"]


@pytest.mark.parametrize("s", SPLIT_TEXTS)
@pytest.mark.parametrize("sep", [None, ",", "::", " "])
@pytest.mark.parametrize("maxsplit", [-1, 0, 1, 2])
def test_split(s, sep, maxsplit):
    assert h.split(s, sep, maxsplit) == s.split(sep, maxsplit)


def test_split_with_empty_separator_is_an_error():
    with pytest.raises(ValueError, match="empty separator"):
        h.split("abc", "")


@pytest.mark.parametrize("s", SPLIT_TEXTS + ["\t\n x \x0b\x0c\r", "\u2000\u200aé\u202f\u205f", "xx\U0001F600yx"])
@pytest.mark.parametrize("chars", [None, "x", "x\U0001F600", "", " a"])
def test_strip(s, chars):
    assert h.strip(s, chars) == s.strip(chars)
    assert h.lstrip(s, chars) == s.lstrip(chars)
    assert h.rstrip(s, chars) == s.rstrip(chars)


def test_white_space_set_is_the_hosts():
    spaces = [ch for ch in ALL if ch.isspace()]
    expected = [" ", "\xa0", "\u1680"] + [chr(c) for c in range(0x2000, 0x200B)] + ["\u202f", "\u205f", "\u3000"] \
        + list("\t\n\x0b\x0c\r") + [chr(c) for c in range(0x1C, 0x20)] + ["\x85", "\u2028", "\u2029"]
    assert sorted(spaces) == sorted(expected)
    assert h.is_space_text("".join(spaces))


@pytest.mark.parametrize("s", ["", "abc", "é", "\U0001F600x", "\ud800", "中文字"])
def test_length_and_slice_in_code_points(s):
    assert h.length(s) == len(s)
    for a, b in [(0, 1), (1, None), (-2, None), (0, -1), (5, 2)]:
        assert h.slice(s, a, len(s) if b is None else b) == s[a:b]


def test_local_time_stamps():
    import re
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", h.local_now())
    assert re.fullmatch(r"\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d", h.local_now_for_file_name())


NUMBER_TEXTS = ["0", "007", "-12", "+3", " 42\n", "1_000", "1__0", "_1", "1_", "١٢٣", "1.5", ".5", "5.", ".",
                "1e5", "1E-5", "1e", "1_0.2_5", "1._5", "inf", "-Infinity", "nAn", "+nan", "1e400", "-1e400",
                "1e-400", "0x10", "", " ", "1 2", "--1", "١.٥", "12abc", "\u00a01\u2003"]


@pytest.mark.parametrize("s", NUMBER_TEXTS)
def test_number_texts_read_as_the_host_reads_them(s):
    def host_int(t):
        try:
            int(t)
            return True
        except ValueError:
            return False

    def host_float(t):
        try:
            return float(t)
        except ValueError:
            return None

    assert h.is_int_text(s) == host_int(s)
    got, want = h.parse_float(s), host_float(s)
    assert (got is None) == (want is None)
    if want is not None:
        assert repr(got) == repr(want)


@pytest.mark.parametrize("s", ["", "a", "a\n", "a\r\nb\rc\n\nd", "\r\n\r", "x\x0by\x0cz\x1c\x1d\x1e", "p\x85q\u2028r\u2029",
                               "no break\u2027 here\x1f", "end\r"])
@pytest.mark.parametrize("keepends", [False, True])
def test_splitlines(s, keepends):
    assert h.splitlines(s, keepends) == s.splitlines(keepends)
