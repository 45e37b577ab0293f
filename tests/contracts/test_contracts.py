import importlib
import inspect
from abc import ABC
from typing import Any

import pytest

FAMILIES = [
    # package, module, class, operations in order
    ("orvant.converter", "base_converter", "BaseConverter", ["convert"]),
    ("orvant.data_generator", "base_data_generator", "BaseDataGenerator", ["generate"]),
    ("orvant.zelkor_router", "base_zelkor_router", "BaseZelkorRouter", ["route"]),
    ("orvant.housekeeping", "base_housekeeping", "BaseHouseKeeping", ["housekeeping"]),
    ("orvant.request_handler", "base_request_handler", "BaseRequestHandler", ["handle_request"]),
    ("orvant.response_handler", "base_response_handler", "BaseResponseHandler",
     ["handle_success_response", "handle_deleted_response", "handle_failed_response"]),
]

SIGNATURES = {
    "convert": "(self, path_input: str, path_output: str) -> None",
    "generate": "(self, elements: Any, **kwargs: Any) -> Any",
    "route": "(self, *args: Any, **kwargs: Any) -> Any",
    "housekeeping": "(self, folder_path: str) -> None",
    "handle_request": "(self, **kwargs: Any) -> None",
    "handle_success_response": "(self, **kwargs: Any) -> None",
    "handle_deleted_response": "(self, **kwargs: Any) -> None",
    "handle_failed_response": "(self, **kwargs: Any) -> None",
}


def family_class(package, module, name):
    return getattr(importlib.import_module(f"{package}.{module}"), name)


@pytest.mark.parametrize("package, module, name, ops", FAMILIES)
def test_package_exports_exactly_its_base_class(package, module, name, ops):
    pkg = importlib.import_module(package)
    assert pkg.__all__ == [name]
    assert getattr(pkg, name) is family_class(package, module, name)


@pytest.mark.parametrize("package, module, name, ops", FAMILIES)
def test_shape_of_the_contract(package, module, name, ops):
    cls = family_class(package, module, name)
    assert cls.__bases__ == (ABC,)
    assert sorted(cls.__abstractmethods__) == sorted(ops)
    own = [n for n in vars(cls) if not n.startswith("__") and n != "_abc_impl"]
    assert own == ops
    for op in ops:
        assert str(inspect.signature(getattr(cls, op))) == SIGNATURES[op]


@pytest.mark.parametrize("package, module, name, ops", FAMILIES)
def test_cannot_be_instantiated_until_every_operation_is_overridden(package, module, name, ops):
    cls = family_class(package, module, name)
    with pytest.raises(TypeError, match="abstract"):
        cls()
    partial = type("Partial", (cls,), {op: lambda self, *a, **k: None for op in ops[:-1]})
    with pytest.raises(TypeError, match="abstract"):
        partial()
    full = type("Full", (cls,), {op: lambda self, *a, **k: None for op in ops})
    assert isinstance(full(), cls)


def test_base_operations_return_none_and_do_nothing(tmp_path):
    from orvant.converter import BaseConverter
    from orvant.data_generator import BaseDataGenerator
    from orvant.housekeeping import BaseHouseKeeping
    from orvant.request_handler import BaseRequestHandler
    from orvant.response_handler import BaseResponseHandler
    from orvant.zelkor_router import BaseZelkorRouter

    seen = []

    class Converter(BaseConverter):
        def convert(self, path_input, path_output):
            seen.append(super().convert(path_input, path_output))

    class Generator(BaseDataGenerator):
        def generate(self, elements, **kwargs):
            return super().generate(elements, **kwargs)

    class Router(BaseZelkorRouter):
        def route(self, *args, **kwargs):
            return super().route(*args, **kwargs)

    class Keeper(BaseHouseKeeping):
        def housekeeping(self, folder_path):
            return super().housekeeping(folder_path)

    class Requests(BaseRequestHandler):
        def handle_request(self, **kwargs):
            return super().handle_request(**kwargs)

    class Responses(BaseResponseHandler):
        def handle_success_response(self, **kwargs):
            return super().handle_success_response(**kwargs)

        def handle_deleted_response(self, **kwargs):
            return super().handle_deleted_response(**kwargs)

        def handle_failed_response(self, **kwargs):
            return super().handle_failed_response(**kwargs)

    src, dst = tmp_path / "in.docx", tmp_path / "out.pdf"
    assert Converter().convert(str(src), str(dst)) is None and seen == [None]
    assert list(tmp_path.iterdir()) == []
    assert Generator().generate([{"text": "t"}], any_option=1) is None
    assert Router().route(1, "two", k=3) is None
    assert Keeper().housekeeping(str(tmp_path)) is None
    assert Requests().handle_request(job="j", priority=1) is None
    responses = Responses()
    assert responses.handle_success_response(a=1) is None
    assert responses.handle_deleted_response(b=2) is None
    assert responses.handle_failed_response(c=3) is None


@pytest.mark.parametrize("op", ["handle_request", "handle_success_response", "handle_deleted_response",
                                "handle_failed_response"])
def test_handler_operations_take_no_positional_argument(op):
    from orvant.request_handler import BaseRequestHandler
    from orvant.response_handler import BaseResponseHandler
    base = BaseRequestHandler if op == "handle_request" else BaseResponseHandler
    with pytest.raises(TypeError):
        getattr(base, op)(object(), "positional")
