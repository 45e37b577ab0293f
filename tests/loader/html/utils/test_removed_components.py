"""RemovedComponents and StringUtils."""

import pytest

from orvant.loader.html.utils.removed_components import RemovedComponents
from orvant.loader.html.utils.string_utils import StringUtils


class Recording(RemovedComponents):
    def __init__(self, partial=(), full=(), tags=("script", "style")):
        self.calls = []
        self.partial, self.full, self.tags = list(partial), list(full), list(tags)

    def get_partial_class(self):
        self.calls.append("partial")
        return list(self.partial)

    def get_full_class(self):
        self.calls.append("full")
        return list(self.full)

    def get_html_tags(self):
        self.calls.append("tags")
        return list(self.tags)


@pytest.mark.parametrize(
    "tag, class_, filt, expected",
    [
        ("script", None, RemovedComponents(), True),
        ("style", "x", RemovedComponents(), True),
        ("div", "script", RemovedComponents(), False),
        ("SCRIPT", None, RemovedComponents(), False),
        (None, None, RemovedComponents(), False),
        ("script", None, None, False),
        ("div", "ad banner", Recording(partial=["ad"]), True),
        ("div", "  ad  ", Recording(partial=["ad"]), True),
        ("div", "ads", Recording(partial=["ad"]), False),
        ("div", "ad-banner", Recording(partial=["ad"]), False),
        ("div", "ad banner", Recording(full=["ad banner"]), True),
        ("div", "banner ad", Recording(full=["ad banner"]), False),
        ("div", "ad  banner", Recording(full=["ad banner"]), False),
        ("div", " ad banner", Recording(full=["ad banner"]), False),
        ("div", "ad banner", Recording(partial=["ad banner"]), False),
        ("div", "", Recording(full=[""]), True),
        ("div", "", Recording(partial=[""]), False),
        ("nav", None, Recording(tags=["nav"]), True),
        ("div", "a\u00a0nav", Recording(partial=["nav"]), True),
    ],
)
def test_is_removed_component(tag, class_, filt, expected):
    assert RemovedComponents.is_removed_component(tag, class_, filt) is expected


@pytest.mark.parametrize(
    "class_, recording, calls",
    [
        (None, Recording(partial=["a"], full=["b"]), ["tags"]),
        ("a", Recording(partial=["a"], full=["b"]), ["tags", "partial"]),
        ("b", Recording(partial=["a"], full=["b"]), ["tags", "partial", "full"]),
        ("a", Recording(partial=["a"], tags=["div"]), ["tags", "partial"]),
    ],
)
def test_getters_are_asked_in_order_on_every_test(class_, recording, calls):
    RemovedComponents.is_removed_component("div", class_, recording)
    assert recording.calls == calls
    RemovedComponents.is_removed_component("div", class_, recording)
    assert recording.calls == calls * 2


def test_overriding_the_static_tests_changes_nothing():
    class Substrings(RemovedComponents):
        def get_partial_class(self):
            return ["ad"]

        @staticmethod
        def check_list_in_substring(message, check_list):
            return any(c in message for c in check_list)

    assert RemovedComponents.is_removed_component("div", "ads", Substrings()) is False
    assert Substrings.is_removed_component("div", "ads", Substrings()) is False


def test_getter_errors_pass_unchanged():
    class Broken(RemovedComponents):
        def get_html_tags(self):
            raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        RemovedComponents.is_removed_component("div", None, Broken())


def test_default_getters_give_new_lists():
    rc = RemovedComponents()
    rc.get_html_tags().append("div")
    assert rc.get_html_tags() == ["script", "style"]
    assert (rc.get_partial_class(), rc.get_full_class()) == ([], [])
    assert RemovedComponents.is_removed_component("div", None, rc) is False


@pytest.mark.parametrize(
    "message, check_list, expected",
    [
        ("main nav", ["nav"], True),
        ("navbar", ["nav"], False),
        ("nav-main", ["nav"], False),
        ("a b", ["a b"], False),
        ("a", [""], False),
        ("a", [], False),
        ("   ", ["a"], False),
    ],
)
def test_check_list_in_substring(message, check_list, expected):
    assert RemovedComponents.check_list_in_substring(message, check_list) is expected


@pytest.mark.parametrize(
    "text, expected",
    [
        (None, ""),
        (" \t\n ", ""),
        ("\u00a0word\u00a0", "word"),
        ("a\u200bb", "a\u200bb"),
        ("a\n\t  b", "a b"),
        ("\ufeffx", "\ufeffx"),
        ("x\u3000\u2028y\x1c", "x y"),
    ],
)
def test_clean_text(text, expected):
    assert StringUtils.clean_text(text) == expected


@pytest.mark.parametrize(
    "name, expected",
    [("report.final.pdf", "report.final"), ("archive", "archive"), (".env", ""), ("notes.", "notes"), ("pack.old/readme", "pack")],
)
def test_remove_extension(name, expected):
    assert StringUtils.remove_extension(name) == expected


@pytest.mark.parametrize(
    "text, expected",
    [("abc", "abc x"), ("abc\n", "abc x\n"), ("abc\n\n", "abc\n x\n"), ("", " x")],
)
def test_append_character(text, expected):
    assert StringUtils.append_character(text, "x") == expected


# ---- filters whose getters are replaced rather than overridden in a subclass

PAGE = ('<html><head><title>T</title></head><body><div class="ad box">Buy now</div><p>Kept words</p>'
        '<nav>Menu entries</nav><script>var x;</script></body></html>')


def drop_ads_and_nav_on_instance():
    f = RemovedComponents()
    f.get_partial_class = lambda: ["ad"]
    f.get_html_tags = lambda: ["nav", "script"]
    return f


def drop_ads_and_nav_on_class(monkeypatch):
    monkeypatch.setattr(RemovedComponents, "get_partial_class", lambda self: ["ad"])
    monkeypatch.setattr(RemovedComponents, "get_html_tags", lambda self: ["nav", "script"])
    return RemovedComponents()


def drop_ads_and_nav_on_a_subclass_attribute(monkeypatch):
    class Quiet(RemovedComponents):
        pass
    Quiet.get_partial_class = lambda self: ["ad"]
    Quiet.get_html_tags = lambda self: ["nav", "script"]
    return Quiet()


def loaded_text(loader_name, filt):
    import json
    if loader_name == "flat":
        from orvant.loader.html.flat.html_flat_loader import HTMLFlatLoader
        return json.dumps(HTMLFlatLoader().load(PAGE, removed_components=filt))
    from orvant.loader.html.nested.html_nested_loader import HTMLNestedLoader
    return json.dumps(HTMLNestedLoader().load(PAGE, removed_components=filt))


@pytest.mark.parametrize("make", [
    pytest.param(lambda mp: drop_ads_and_nav_on_instance(), id="getters set on the instance"),
    pytest.param(drop_ads_and_nav_on_class, id="getters replaced on RemovedComponents"),
    pytest.param(drop_ads_and_nav_on_a_subclass_attribute, id="getters assigned on a subclass"),
])
@pytest.mark.parametrize("loader_name", ["flat", "nested"])
def test_replaced_getters_are_honoured(make, loader_name, monkeypatch):
    filt = make(monkeypatch)
    assert RemovedComponents.is_removed_component("nav", None, filt) is True
    assert RemovedComponents.is_removed_component("div", "ad box", filt) is True
    text = loaded_text(loader_name, filt)
    assert "Kept words" in text
    assert "Buy now" not in text and "Menu entries" not in text and "var x" not in text


@pytest.mark.parametrize("filt", [
    pytest.param(RemovedComponents(), id="plain"),
    pytest.param(type("Unchanged", (RemovedComponents,), {})(), id="subclass that overrides nothing"),
    pytest.param(None, id="no filter given"),
])
@pytest.mark.parametrize("loader_name", ["flat", "nested"])
def test_default_getters_drop_scripts_and_styles_only(filt, loader_name):
    text = loaded_text(loader_name, filt)
    assert "Buy now" in text and "Menu entries" in text and "Kept words" in text
    assert "var x" not in text
