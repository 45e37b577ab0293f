import pytest

from orvant.loader.base_loader import BaseLoader
from orvant.loader.html import HTMLBaseLoader


class Recorder:
    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return ["built"]


@pytest.mark.parametrize(
    "source, is_html",
    [
        ("<HTML><BODY>x</BODY></HTML>", True),
        ("</html> then <html", True),
        ("<htmlx></html>", True),
        ("text around <html><body>x</body></html> text", True),
        ("<html><body>cut off", False),
        ("</html>", False),
        ("<body>fragment</body>", False),
        ("", False),
    ],
)
def test_only_html_text_reaches_the_routine(source, is_html):
    routine = Recorder()
    loader = HTMLBaseLoader(routine)
    if is_html:
        assert loader.load(source) == ["built"]
        assert routine.calls == [(("result", source, None, None), {})]
    else:
        with pytest.raises(ValueError, match="^The provided source does not appear to be HTML.$"):
            loader.load(source)
        assert routine.calls == []


def test_options_are_passed_by_position_and_the_rest_ignored():
    routine = Recorder()
    loader = HTMLBaseLoader(routine)
    filt, meta = object(), {"source": "s"}
    page = "<html><body>x</body></html>"
    assert loader.load(page, [{"text": "earlier"}], removed_components=filt, element_metadata=meta, other=1) == ["built"]
    assert loader.load(source=page, loaded_elements=None) == ["built"]
    assert routine.calls == [(("result", page, filt, meta), {}), (("result", page, None, None), {})]
    assert isinstance(loader, BaseLoader)
    assert (HTMLBaseLoader.URL_INDEX, HTMLBaseLoader.CONTENT_INDEX) == (0, 1)


def test_routine_failures_pass_unchanged():
    class Boom(Exception):
        pass

    def routine(*args):
        raise Boom("x")

    with pytest.raises(Boom):
        HTMLBaseLoader(routine).load("<html></html>")
