"""Every exception class of the package crosses processes: pickled and read back, an error made as
the library makes it keeps its type, its message and its fields, at every pickle protocol; and an
error raised in a worker of a process pool reaches the caller as that error (a pool whose result
could not be read back would break, or wait for ever)."""

import concurrent.futures
import importlib
import inspect
import multiprocessing
import pickle
import pkgutil
import types

import pytest

import orvant


def _exported_error_classes():
    """The exception classes that the package's modules and the core's submodules hold, by their
    qualified names: found by walking the package, so that a new class is covered without a word
    here."""
    found = {}
    seen = set()

    def visit(module):
        if id(module) in seen:
            return
        seen.add(id(module))
        for value in list(vars(module).values()):
            if inspect.isclass(value) and issubclass(value, BaseException) and value.__module__.startswith("orvant"):
                found[f"{value.__module__}.{value.__qualname__}"] = value
            elif inspect.ismodule(value) and value.__name__.startswith("orvant._core"):
                visit(value)

    for info in pkgutil.walk_packages(orvant.__path__, "orvant."):
        visit(importlib.import_module(info.name))
    return found


CLASSES = _exported_error_classes()


# ---- the errors as the library makes them (a class without a row here is made with a message)

def _saved_elements(content):
    def make(tmp_path):
        from orvant.loader.json.json_elements_loader import JSONElementsLoader
        path = tmp_path / "records.json"
        path.write_bytes(content)
        return _raised(lambda: JSONElementsLoader().load(str(path)))
    return make


def _raised(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001  (the error is what is looked at)
        return e
    raise AssertionError("no error raised")


def _wrong_extension(tmp_path):
    from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
    return _raised(lambda: PDFMinerLoader().load(str(tmp_path / "cases" / "noext")))


def _damaged_pdf(tmp_path):
    from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
    path = tmp_path / "damaged.pdf"
    path.write_bytes(b"%PDF-1.4\n" + b"\x00\xff" * 64)
    return _raised(lambda: PDFMinerLoader().load(str(path)))


def _invalid_metadata(tmp_path):
    from orvant.model.element_metadata import ElementMetadata
    return _raised(lambda: ElementMetadata(source=1, source_type="pdf", loaded_datetime="2024-01-01 00:00:00"))


def _http_error(tmp_path):
    from orvant.platform.crawl.exceptions import HttpError
    from orvant.platform.crawl.http import Request, Response
    request = Request("http://127.0.0.1:8/page", meta={"depth": 1})
    response = Response(request.url, status=404, headers={"Content-Type": "text/html"}, body=b"gone",
                        request=request)
    return HttpError(response, "Ignoring non-200 response")


def _with_status(status):
    def make(cls):
        def made(tmp_path):
            error = cls("Operation returned an invalid status 'Not Found'")
            error.status_code = status
            return error
        return made
    return make


def _close_spider(tmp_path):
    from orvant.platform.crawl.exceptions import CloseSpider
    return CloseSpider(reason="closespider_pagecount")


def _os_error(cls):
    def made(tmp_path):
        return cls(2, "No such file or directory", str(tmp_path / "absent"), None, str(tmp_path / "other"))
    return made


MADE = {
    "SavedElementsUnicodeError": _saved_elements(b"\xff\xfe[]"),
    "SavedElementsDecodeError": _saved_elements(b'[{"text": "a",'),
    "SavedElementsTypeError": _saved_elements(b"{}"),
    "SavedElementsKeyError": _saved_elements(b'[{"text": "a", "metadata": {}}]'),
    "SavedElementsValidationError": _saved_elements(b'[{"text": "a", "structure": "title", "metadata": {}}]'),
    "SavedElementsRecursionError": _saved_elements(b"[" * 100_000 + b"]" * 100_000),
    "UnsupportedFileExtensionError": _wrong_extension,
    "DamagedPDFError": _damaged_pdf,
    "ValidationError": _invalid_metadata,
    "HttpError": _http_error,
    "CloseSpider": _close_spider,
}


def _maker(cls):
    if cls.__name__ in MADE:
        return MADE[cls.__name__]
    if any(base.__name__ == "HttpResponseError" for base in cls.__mro__):
        return _with_status(404)(cls)
    if issubclass(cls, OSError):
        return _os_error(cls)
    return lambda tmp_path: cls(f"a {cls.__name__} happened")


# ---- what has to survive

def _plain(value):
    """A value as data, for comparing objects that have no equality of their own by their fields."""
    if isinstance(value, (list, tuple)):
        return type(value)(_plain(v) for v in value)
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if type(value).__eq__ is object.__eq__:
        state = dict(getattr(value, "__dict__", {}))
        for klass in type(value).__mro__:
            for name in getattr(klass, "__slots__", ()):
                state[name] = getattr(value, name, None)
        return (type(value), _plain(state))
    return value


def _fields(error):
    """The error's own fields and those its host bases keep outside its dict (a decoder error's
    encoding and span, an OSError's errno and file names)."""
    fields = dict(vars(error))
    for base in type(error).__mro__:
        if base.__module__ == "builtins":
            for name, attr in vars(base).items():
                if isinstance(attr, types.MemberDescriptorType) and not name.startswith("__"):
                    fields[name] = getattr(error, name)
    return _plain(fields)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("name", sorted(CLASSES))
def test_an_error_survives_pickle(tmp_path, name, protocol):
    cls = CLASSES[name]
    error = _maker(cls)(tmp_path)
    assert type(error) is cls, f"the maker of {name} gives {type(error)!r}: {error}"
    copy = pickle.loads(pickle.dumps(error, protocol))
    assert type(copy) is cls
    assert str(copy) == str(error)
    assert copy.args == error.args
    assert _fields(copy) == _fields(error)


# ---- a caller's own subclasses of the package's errors

from orvant.platform.crawl.exceptions import DownloadError, IgnoreRequest  # noqa: E402


class Coded(IgnoreRequest):
    """Made only from its code."""

    def __new__(cls, code):
        self = super().__new__(cls, code)
        self.code = code
        return self


class Slotted(IgnoreRequest):
    __slots__ = ("code", "__private", "never_set")

    def __init__(self, code):
        super().__init__(f"code {code}")
        self.code = code
        self.__private = [code]


class Unreachable(DownloadError):
    """An OSError made only from errno and text, that keeps a slot besides."""

    __slots__ = ("attempts",)

    def __new__(cls, errno, strerror, *rest):
        return super().__new__(cls, errno, strerror, *rest)


class Refusing(IgnoreRequest):
    """Its __new__ takes no more than one code, while its args hold more."""

    def __new__(cls, code=None):
        return super().__new__(cls)

    def __init__(self, code=None):
        super().__init__("refused", code)


class Twofold(IgnoreRequest, ConnectionError):
    """An OSError base beside another: the __new__ found by name is that of a base, which refuses."""


def _unreachable():
    error = Unreachable(111, "Connection refused", "127.0.0.1:8")
    error.attempts = 3
    return error


# (case, the error, the attributes outside its dict that have to come back alike)
SUBCLASSES = [
    ("new takes arguments", lambda: Coded(404), ()),
    ("slots", lambda: Slotted(7), ("code", "_Slotted__private", "never_set")),
    ("OSError with new and slots", _unreachable, ("attempts", "errno", "strerror", "filename")),
    ("new refuses the args", lambda: Refusing(404), ()),
    ("OSError base beside another", lambda: Twofold("no route"), ()),
]

_UNSET = object()


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("case, make, kept", SUBCLASSES, ids=[c[0] for c in SUBCLASSES])
def test_a_subclass_of_an_error_survives_pickle(case, make, kept, protocol):
    error = make()
    copy = pickle.loads(pickle.dumps(error, protocol))
    assert type(copy) is type(error)
    assert copy.args == error.args and str(copy) == str(error)
    assert _fields(copy) == _fields(error)
    assert {n: getattr(copy, n, _UNSET) for n in kept} == {n: getattr(error, n, _UNSET) for n in kept}


def test_the_walk_finds_the_errors_of_every_layer():
    names = {cls.__name__ for cls in CLASSES.values()}
    assert {"UnsupportedFileExtensionError", "SavedElementsUnicodeError", "DamagedPDFError", "HttpError",
            "HtmlLoadException", "ServiceTimeoutError", "ValidationError"} <= names


# ---- through real process pools

def _load_saved_elements(path):
    from orvant.loader.json.json_elements_loader import JSONElementsLoader
    return JSONElementsLoader().load(path)


def _load_pdf(path):
    from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
    return PDFMinerLoader().load(path)


# (case, file name, content, worker, class name of the error the caller gets)
IN_A_WORKER = [
    ("not UTF-8", "records.json", b"\xff\xfe[]", _load_saved_elements, "SavedElementsUnicodeError"),
    ("not JSON", "records.json", b"[1,", _load_saved_elements, "SavedElementsDecodeError"),
    ("no suffix", "noext", b"%PDF-1.4\n", _load_pdf, "UnsupportedFileExtensionError"),
]

# A worker's answer comes well within this; a result that could not be read back never comes.
NEVER = 120


def _expected(tmp_path, name, content, work):
    path = tmp_path / name
    path.write_bytes(content)
    return str(path), _raised(lambda: work(str(path)))


@pytest.mark.parametrize("case, name, content, work, cls", IN_A_WORKER, ids=[c[0] for c in IN_A_WORKER])
def test_an_error_in_a_process_pool_worker_reaches_the_caller(tmp_path, case, name, content, work, cls):
    path, here = _expected(tmp_path, name, content, work)
    with concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool:
        error = pool.submit(work, path).exception(timeout=NEVER)
        assert type(error).__name__ == cls and type(error) is type(here)
        assert str(error) == str(here) and _fields(error) == _fields(here)
        assert pool.submit(len, "still working").result(timeout=NEVER) == len("still working")


def _raise_coded(code):
    raise Coded(code)


def test_a_subclass_made_from_arguments_in_a_process_pool_worker_reaches_the_caller():
    with concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool:
        error = pool.submit(_raise_coded, 404).exception(timeout=NEVER)
        assert type(error) is Coded and error.args == (404,) and error.code == 404
        assert pool.submit(len, "still working").result(timeout=NEVER) == len("still working")


@pytest.mark.parametrize("case, name, content, work, cls", IN_A_WORKER, ids=[c[0] for c in IN_A_WORKER])
def test_an_error_in_a_multiprocessing_pool_worker_reaches_the_caller(tmp_path, case, name, content, work, cls):
    path, here = _expected(tmp_path, name, content, work)
    with multiprocessing.Pool(1) as pool:
        pending = pool.apply_async(work, (path,))
        with pytest.raises(type(here)) as raised:
            pending.get(timeout=NEVER)
        assert type(raised.value).__name__ == cls
        assert str(raised.value) == str(here) and _fields(raised.value) == _fields(here)
        assert pool.apply_async(len, ("still working",)).get(timeout=NEVER) == len("still working")
