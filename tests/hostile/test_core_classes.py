"""No class the core binds ends the interpreter, whatever state an instance is in: made by
cls.__new__, inside a subclass's __init__ before the base's, after a subclass's __init__ that never
called the base's, after the base's __init__ failed, and while it is freed with the collector
running. Each case runs in a child (hostile_harness), so that a crash fails it."""

import pytest

from core_class_probe import bound_classes
from hostile_harness import run_code

_NEVER_MADE = "never initialised"

_EVERY_STATE = """
from tests.hostile.core_class_probe import bound_classes, every_state, free_every_state, give_to_every_function
cls = bound_classes()[path]
states = every_state(cls)
# The states in which no __init__ of the class can have run: each was refused with a TypeError
# that says so, by some use that needs the C++ object.
for state in ("made by __new__", "before the base's __init__", "its __init__ never called the base's"):
    refused = [label for label, outcome in states[state].items() if outcome.startswith("TypeError") and %r in outcome]
    assert refused, (state, states[state])
# Every function of the module, given such an instance, alone or in a list.
assert give_to_every_function(cls)
# Freed while a finaliser and a weak reference's callback run the collector.
free_every_state(cls)
result = states
""" % _NEVER_MADE


@pytest.mark.parametrize("name", sorted(bound_classes()))
def test_an_instance_no_init_made_raises_instead_of_crashing(name):
    outcome = run_code(_EVERY_STATE, name, seconds=120)
    assert outcome.status == "result", f"{name}: {outcome.error_type}: {outcome.message}"
    assert outcome.result_count == 4


_RECORDS = """
import gc, weakref
from orvant._core.model import Element, ElementMetadata
from tests.hostile.core_class_probe import churn, collect

class Record(Element):
    pass

class Metadata(ElementMetadata):
    pass

def metadata(cls=ElementMetadata):
    return cls(source="s", source_type="t", loaded_datetime="d")

MAKE = {
    "Element": lambda: Element(text="x", metadata=metadata()),
    "ElementMetadata": metadata,
    "a subclass of Element": lambda: Record(text="x", metadata=metadata(Metadata)),
    "a subclass of ElementMetadata": lambda: metadata(Metadata),
}
CALLBACK = {"gc.collect": collect, "a thousand new lists": churn}
WATCH = {
    "weakref.finalize": lambda obj, callback: weakref.finalize(obj, callback),
    "a weak reference's callback": lambda obj, callback: weakref.ref(obj, callback),
}
kind, watch, callback = path.split("|")
kept = []
for n in range(50):
    obj = MAKE[kind]()
    kept.append(WATCH[watch](obj, CALLBACK[callback]))
    if n % 2:  # an extra key that leads back to the record: freed by the collector then
        (obj.metadata if isinstance(obj, Element) else obj).back = obj
    del obj
gc.collect()
result = [ref for ref in kept if isinstance(ref, weakref.ref) and ref() is not None]
"""

_RECORD_CASES = [f"{kind}|{watch}|{callback}"
                 for kind in ("Element", "ElementMetadata", "a subclass of Element", "a subclass of ElementMetadata")
                 for watch in ("weakref.finalize", "a weak reference's callback")
                 for callback in ("gc.collect", "a thousand new lists")]


@pytest.mark.parametrize("case", _RECORD_CASES)
def test_a_record_is_freed_while_a_callback_runs_the_collector(case):
    outcome = run_code(_RECORDS, case, seconds=60)
    assert outcome.status == "result", f"{case}: {outcome.error_type}: {outcome.message}"
    assert outcome.result_count == 0  # every record was freed
