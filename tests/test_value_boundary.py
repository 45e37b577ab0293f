"""Values crossing into the core and back: kinds kept, and nesting bounded."""

import pytest

from orvant import _core


def roundtrip(value):
    """Crosses into the core and back through a helper that copies its input unchanged."""
    return _core.loader.trim_table_empty_cells([[value, "x"]])[0][0]


class Marker:
    pass


@pytest.mark.parametrize("value", [
    None, True, 0, -1, 2 ** 63, -(2 ** 100), 1.5, float("inf"), "", "é\U0001f600\ud800",
    [1, (2, 3)], (), {"a": [1], 2: None, (1, 2): "t"}, b"raw", Marker,
])
def test_kinds_survive(value):
    back = roundtrip(value)
    assert back == value and type(back) is type(value)


def test_other_objects_come_back_as_themselves():
    m = Marker()
    assert roundtrip(m) is m


def test_self_containing_value_is_refused():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        roundtrip(loop)
