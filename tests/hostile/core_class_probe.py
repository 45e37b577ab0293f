"""Finds every class the core binds, and uses an instance of one in every state no __init__ has
finished: made by cls.__new__, inside a subclass's __init__ before it calls the base's, kept after
a subclass's __init__ that never called it, and after the base's __init__ failed.

Run in a child (tests/hostile/hostile_harness.py): a crash there fails the test that started it.
Each use is named on stderr before it is made, so that the last line there names the one that
crashed.
"""

import copy
import gc
import pickle
import sys
import types
import weakref


def _announce(label):
    sys.stderr.write(label + "\n")


def _binding_metaclass():
    from orvant import _core
    return type(_core.model.Element)


def _walk(visit):
    """Calls visit(module, name, value) for every name of orvant._core and its submodules."""
    from orvant import _core
    seen = set()

    def walk(module):
        for name, value in sorted(vars(module).items()):
            if isinstance(value, types.ModuleType):
                if value.__name__.startswith(_core.__name__ + ".") and value not in seen:
                    seen.add(value)
                    walk(value)
            else:
                visit(module, name, value)

    walk(_core)


def bound_classes():
    """Every class of orvant._core and its submodules, then the bound classes that no module holds
    (the binding library's own, such as iterators), keyed by a name that finds them again."""
    from orvant import _core
    meta = _binding_metaclass()
    found = {}

    def visit(module, name, value):
        if isinstance(value, meta) and value not in found.values():
            found[f"{module.__name__}.{name}"] = value

    _walk(visit)
    common_base = _core.model.Element.__mro__[-2]
    stack = list(common_base.__subclasses__())
    while stack:
        cls = stack.pop()
        stack.extend(cls.__subclasses__())
        # Classes made in Python say where; those the binding library makes with no scope do not.
        if cls.__module__ == common_base.__module__ and cls not in found.values():
            found[f"{cls.__module__}.{cls.__qualname__}"] = cls
    return found


# Dunders of the object protocol, and what the standard library does with any object.
_OPERATIONS = [
    ("repr", repr), ("str", str), ("format", lambda o: format(o, "")), ("hash", hash), ("bool", bool),
    ("len", len), ("iter", iter), ("next", next), ("int", int), ("float", float),
    ("index", lambda o: [0][o]), ("contains", lambda o: 0 in o), ("item", lambda o: o[0]),
    ("item by key", lambda o: o["key"]), ("set item", lambda o: o.__setitem__(0, 0)),
    ("eq", lambda o: o == o), ("ne", lambda o: o != 0), ("lt", lambda o: o < o),
    ("vars", vars), ("dir", dir), ("copy", copy.copy), ("deepcopy", copy.deepcopy),
    ("reduce", lambda o: o.__reduce__()), ("reduce_ex 1", lambda o: o.__reduce_ex__(1)),
    ("getstate", lambda o: o.__getstate__()), ("sizeof", lambda o: o.__sizeof__()),
    *[(f"pickle {p}", lambda o, p=p: pickle.dumps(o, p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)],
    ("weakref", weakref.ref), ("referents", gc.get_referents), ("missing attribute", lambda o: o.no_such_name),
    ("set attribute", lambda o: setattr(o, "no_such_name", 0)), ("del attribute", lambda o: delattr(o, "no_such_name")),
]

# Made anew for each call: a function may keep what it is given (a memo dict, a list it fills).
_ARGUMENTS = {
    "()": lambda obj: (), "(None,)": lambda obj: (None,), "('text',)": lambda obj: ("text",), "(0,)": lambda obj: (0,),
    "(1.5,)": lambda obj: (1.5,), "(['text'],)": lambda obj: (["text"],), "({'key': 'text'},)": lambda obj: ({"key": "text"},),
    "(object(),)": lambda obj: (object(),), "('text', 'text')": lambda obj: ("text", "text"),
    "(itself,)": lambda obj: (obj,), "([itself],)": lambda obj: ([obj],),
}
_VALUES = [None, "text", 0, [], {}]


def _members(cls):
    """The public names and the dunders the class or its bases in the core define."""
    names = set()
    for klass in cls.__mro__:
        if klass is object:
            continue
        names.update(n for n in vars(klass) if not n.startswith("_") or (n.startswith("__") and n.endswith("__")))
    return sorted(names - {"__new__", "__init__", "__init_subclass__", "__class__", "__dict__", "__doc__",
                           "__module__", "__weakref__", "__subclasshook__", "__del__"})


def use(obj, cls):
    """Every operation on `obj`, an instance of (a subclass of) bound class `cls`: each either works
    or raises an Exception. Returns the outcomes: "ok", or the exception as "Type: message"."""
    outcomes = {}

    def attempt(label, op):
        _announce(f"{cls.__name__}: {label}")
        try:
            op()
            outcomes[label] = "ok"
        except Exception as e:  # noqa: BLE001 (any Python exception is a pass; a crash is not)
            outcomes[label] = f"{type(e).__name__}: {e}"
            if isinstance(e, SystemError):  # a C function that failed without saying why
                raise AssertionError(f"{cls.__name__}: {label}: {e!r}") from e

    for label, op in _OPERATIONS:
        attempt(label, lambda op=op: op(obj))
    for name in _members(cls):
        attempt(f"read {name}", lambda name=name: getattr(obj, name))
        for shown, args in _ARGUMENTS.items():
            attempt(f"call {name}{shown}", lambda name=name, args=args: getattr(obj, name)(*args(obj)))
        for value in _VALUES:
            attempt(f"set {name}", lambda name=name, value=value: setattr(obj, name, value))
    gc.collect()
    return outcomes


def every_state(cls):
    """Uses an instance of `cls` in each state no __init__ has finished; returns the outcomes of
    each state."""
    states = {}
    states["made by __new__"] = use(cls.__new__(cls), cls)

    class HalfBuilt(cls):
        def __init__(self, *args, **kwargs):
            states["before the base's __init__"] = use(self, cls)

    kept = []

    class NeverBuilt(cls):
        def __init__(self, *args, **kwargs):
            kept.append(self)

    for klass in (HalfBuilt, NeverBuilt):
        try:
            klass()
        except TypeError:  # the base's __init__ was not called
            pass
    states["its __init__ never called the base's"] = use(kept.pop(), cls)

    class FailedBuild(cls):
        def __init__(self):
            for count in range(6):
                try:
                    super().__init__(*[object()] * count)
                except Exception:  # noqa: BLE001 (the state wanted: the base's __init__ failed)
                    continue
                break  # made after all: used as made
            states["after the base's __init__ failed"] = use(self, cls)

    try:
        FailedBuild()
    except TypeError:
        pass
    gc.collect()
    return states


def module_functions():
    """Every function of orvant._core and its submodules."""
    found = []
    _walk(lambda module, name, value: found.append(value) if isinstance(value, types.BuiltinFunctionType) else None)
    return found


def give_to_every_function(cls):
    """Gives an instance of `cls` that no __init__ made to every function of the module, as its
    one argument and in a list; returns the outcomes (as use() does)."""
    obj = cls.__new__(cls)
    outcomes = {}
    for function in module_functions():
        for shown, args in (("(it,)", (obj,)), ("([it],)", ([obj],))):
            label = f"{function.__module__}.{function.__name__}{shown}"
            _announce(f"{cls.__name__}: {label}")
            try:
                function(*args)
                outcomes[label] = "ok"
            except Exception as e:  # noqa: BLE001 (any Python exception is a pass; a crash is not)
                outcomes[label] = f"{type(e).__name__}: {e}"
                if isinstance(e, SystemError):
                    raise AssertionError(f"{cls.__name__}: {label}: {e!r}") from e
    gc.collect()
    return outcomes


def collect(*_):
    gc.collect()


def churn(*_):
    """Enough new containers to start a collection."""
    return [[n] for n in range(1000)]


def free_while_collecting(obj):
    """Drops the last reference to `obj` with a finaliser and a weak reference's callback that each
    run the collector while it is freed."""
    weakref.finalize(obj, collect)
    ref = weakref.ref(obj, churn)
    del obj
    gc.collect()
    return ref


def free_every_state(cls):
    """Frees instances of `cls`, and of a subclass with attributes of its own, that no __init__
    made, each while the collector runs."""
    class WithAttributes(cls):
        def __init__(self):
            pass

    freed = 0
    for klass in (cls, WithAttributes):
        obj = klass.__new__(klass)
        if klass is WithAttributes:
            try:
                obj.cycle = obj  # freed by the collector then, not by the last reference
            except Exception:  # noqa: BLE001 (a record class takes only its declared fields)
                pass
        free_while_collecting(obj)
        freed += 1
    return freed
