// The walk behind the records of the crawl's disk queue: what a root object (a request, or an
// object a record keeps in memory) holds that nothing else does, read off the interpreter's own
// references. Every object below the root is reached through its type's traverse function (the
// references the collector sees); an object whose every reference comes from objects the root
// owns, and that no weak reference follows, is owned too. The walk goes level by level, holding
// one reference to each object it met and none other, so that the reference counts it reads are
// the program's own plus its one; no Python code runs while it reads them (an object's
// __sizeof__, which may, is asked for only once every count has been read).
#include "python/module.h"

#include <Python.h>

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace py = pybind11;

namespace {

// Values pickle writes wherever they are: who holds them cannot be told by what they are.
bool plain_value(PyObject* o) {
    return PyUnicode_CheckExact(o) || PyBytes_CheckExact(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) ||
           PyComplex_CheckExact(o) || PyBool_Check(o) || o == Py_None;
}

// The containers pickle writes itself, without asking their class.
bool plain_container(PyObject* o) {
    return PyDict_CheckExact(o) || PyList_CheckExact(o) || PyTuple_CheckExact(o) || PySet_CheckExact(o) ||
           PyFrozenSet_CheckExact(o);
}

bool weakly_followed(PyObject* o) {
    Py_ssize_t offset = Py_TYPE(o)->tp_weaklistoffset;
    return offset > 0 && *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(o) + offset) != nullptr;
}

// sys.getsizeof, or a pointer's worth for an object whose __sizeof__ fails; the plain containers'
// as their own __sizeof__ gives them, without the call.
size_t size_of(PyObject* o) {
    constexpr size_t kGcHead = 2 * sizeof(void*);  // the collector's header, as sys.getsizeof adds it
    if (PyDict_CheckExact(o)) return static_cast<size_t>(_PyDict_SizeOf(reinterpret_cast<PyDictObject*>(o))) + kGcHead;
    if (PyList_CheckExact(o))
        return sizeof(PyListObject) + sizeof(PyObject*) * static_cast<size_t>(
                                                                reinterpret_cast<PyListObject*>(o)->allocated) +
               kGcHead;
    if (PyTuple_CheckExact(o))
        return static_cast<size_t>(PyTuple_Type.tp_basicsize) +
               sizeof(PyObject*) * static_cast<size_t>(PyTuple_GET_SIZE(o)) + kGcHead;
    size_t size = _PySys_GetSizeOf(o);
    if (size == static_cast<size_t>(-1)) {
        PyErr_Clear();
        return 16;
    }
    return size;
}

int collect(PyObject* child, void* arg) {
    static_cast<std::vector<PyObject*>*>(arg)->push_back(child);
    return 0;
}

void references_of(PyObject* parent, std::vector<PyObject*>& out) {
    out.clear();
    if (!PyObject_IS_GC(parent)) return;
    traverseproc traverse = Py_TYPE(parent)->tp_traverse;
    if (traverse != nullptr) traverse(parent, collect, &out);
}

struct Met {
    PyObject* obj;
    Py_ssize_t seen;  // references to it from objects the root owns (and from `held`)
    bool owned;
};

// The objects a walk met, in the order it met them: searched in place while few (a request's are a
// handful), through an index past that.
class MetTable {
  public:
    MetTable() { entries_.reserve(16); }
    Met* find(PyObject* o) {
        if (index_.empty()) {
            for (Met& m : entries_)
                if (m.obj == o) return &m;
            return nullptr;
        }
        auto it = index_.find(o);
        return it == index_.end() ? nullptr : &entries_[it->second];
    }
    Met& add(PyObject* o, Py_ssize_t seen) {
        entries_.push_back(Met{o, seen, false});
        if (!index_.empty()) {
            index_.emplace(o, entries_.size() - 1);
        } else if (entries_.size() > kInPlace) {
            for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].obj, i);
        }
        return entries_.back();
    }
    const std::vector<Met>& entries() const { return entries_; }

  private:
    static constexpr size_t kInPlace = 24;
    std::vector<Met> entries_;
    std::unordered_map<PyObject*, size_t> index_;
};

// held_walk(root, spider, limit, root_values, held, known) -> (met, owned, unseen, to_ask, size, followed):
//   met     {id: object} of every object met below the root, but plain values, classes, the
//           spider and its bound methods;
//   owned   the ids of the objects the root owns, its own among them;
//   unseen  objects owned whose references the walk did not look at (past `limit` objects);
//   to_ask  objects owned whose class pickle asks how to write them (not a plain container), but
//           those whose class `known` says it writes;
//   size    the memory of what the root owns (itself left out), estimated for what it did not see;
//   followed whether a weak reference follows the root.
// root_values: count the plain values the root itself holds; held: another walk's `met`, whose
// reference to an object counts as one of the root's; outputs: false for the size alone.
// Whether `known` ((static, heap): the verdicts of `_writable` in records.py, static types by
// class, the others by id as (weak reference, verdict)) says pickle writes instances of o's class.
bool known_writable(PyObject* o, py::handle known) {
    if (known.is_none()) return false;
    PyTypeObject* type = Py_TYPE(o);
    PyObject* verdict = nullptr;
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
        verdict = PyDict_GetItemWithError(PyTuple_GET_ITEM(known.ptr(), 0), reinterpret_cast<PyObject*>(type));
    } else {
        PyObject* key = PyLong_FromVoidPtr(type);
        if (key == nullptr) throw py::error_already_set();
        PyObject* entry = PyDict_GetItemWithError(PyTuple_GET_ITEM(known.ptr(), 1), key);
        Py_DECREF(key);
        if (entry != nullptr && PyTuple_Check(entry) && PyTuple_GET_SIZE(entry) == 2 &&
            PyWeakref_Check(PyTuple_GET_ITEM(entry, 0)) &&
            PyWeakref_GetObject(PyTuple_GET_ITEM(entry, 0)) == reinterpret_cast<PyObject*>(type))
            verdict = PyTuple_GET_ITEM(entry, 1);
    }
    if (verdict == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return verdict == Py_True;
}

py::object held_walk(py::handle root_h, py::handle spider_h, size_t limit, bool root_values, py::handle held_h,
                     py::handle known, bool outputs) {
    if (!known.is_none() && !(PyTuple_Check(known.ptr()) && PyTuple_GET_SIZE(known.ptr()) == 2 &&
                              PyDict_Check(PyTuple_GET_ITEM(known.ptr(), 0)) &&
                              PyDict_Check(PyTuple_GET_ITEM(known.ptr(), 1))))
        throw py::type_error("known is (static verdicts, heap verdicts)");
    PyObject* root = root_h.ptr();
    PyObject* spider = spider_h.ptr();
    PyObject* held = held_h.is_none() ? nullptr : held_h.ptr();
    if (held != nullptr && !PyDict_Check(held)) throw py::type_error("held is a dict of a walk");

    MetTable met;  // one reference to each object in it, the walk's own
    bool held_refs = true;
    std::vector<PyObject*> level{root}, touched, children, unseen, owned_order;
    touched.reserve(16);
    children.reserve(16);
    owned_order.reserve(16);
    size_t size = 0, looked = 0;
    auto release = [&] {
        if (held_refs)
            for (const Met& m : met.entries()) Py_DECREF(m.obj);
        held_refs = false;
    };
    try {
        while (!level.empty()) {
            if (looked + level.size() > limit) {
                unseen = level;
                break;
            }
            looked += level.size();
            touched.clear();
            for (PyObject* parent : level) {
                references_of(parent, children);
                bool count_values = parent != root || root_values;
                if (parent != root && (Py_TYPE(parent)->tp_flags & Py_TPFLAGS_MANAGED_DICT))
                    // attributes kept beside the object rather than in a dict of its own, which
                    // sys.getsizeof does not count: a pointer each and the array's head
                    size += sizeof(PyObject*) * (children.size() + 4);
                for (PyObject* child : children) {
                    if (plain_value(child)) {
                        if (count_values && Py_REFCNT(child) == 1) size += size_of(child);
                        continue;
                    }
                    if (child == spider || child == root || PyType_Check(child)) continue;
                    if (PyMethod_Check(child) && PyMethod_GET_SELF(child) == spider) continue;
                    Met* m = met.find(child);
                    if (m == nullptr) {
                        Py_ssize_t seen = 1;
                        if (held != nullptr) {
                            PyObject* key = PyLong_FromVoidPtr(child);
                            if (key == nullptr) throw py::error_already_set();
                            int in = PyDict_Contains(held, key);
                            Py_DECREF(key);
                            if (in < 0) throw py::error_already_set();
                            seen += in;
                        }
                        Py_INCREF(child);
                        met.add(child, seen);
                    } else if (m->owned) {
                        continue;
                    } else {
                        ++m->seen;
                    }
                    touched.push_back(child);
                }
                if (PyDict_Check(parent) && count_values) {
                    // the collector does not see the string keys of a dict: count those it alone holds
                    Py_ssize_t pos = 0;
                    PyObject *key, *value;
                    while (PyDict_Next(parent, &pos, &key, &value))
                        if (PyUnicode_CheckExact(key) && Py_REFCNT(key) == 1) size += size_of(key);
                }
            }
            level.clear();
            for (PyObject* child : touched) {
                Met& m = *met.find(child);
                // every reference to it comes from what the root owns (or `held`), but the walk's own
                if (m.owned || Py_REFCNT(child) - 1 != m.seen || weakly_followed(child)) continue;
                m.owned = true;
                owned_order.push_back(child);
                level.push_back(child);
            }
        }

        // Sizes last: an object's __sizeof__ may run any code, so every count has been read by then;
        // the objects are held (by the walk, or by met_out) while it runs.
        auto add_sizes = [&] {
            for (PyObject* o : owned_order) size += size_of(o);
            if (!unseen.empty()) {
                // each object not looked into as much as the objects looked at held, on average
                size_t shallow = 0;
                for (PyObject* o : unseen) shallow += size_of(o);
                size += shallow + unseen.size() * (size / (looked ? looked : 1));
            }
        };
        if (!outputs) {
            add_sizes();
            release();
            return py::int_(size);
        }
        py::dict met_out;
        for (const Met& m : met.entries()) {
            py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(m.obj));
            if (!key) throw py::error_already_set();
            met_out[key] = py::handle(m.obj);
        }
        py::set owned_out;
        owned_out.add(py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(root)));
        py::list to_ask;
        for (PyObject* o : owned_order) {
            owned_out.add(py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(o)));
            if (!plain_container(o) && !known_writable(o, known)) to_ask.append(py::handle(o));
        }
        py::list unseen_out;
        for (PyObject* o : unseen) unseen_out.append(py::handle(o));
        release();
        add_sizes();
        return py::make_tuple(met_out, owned_out, unseen_out, to_ask, size, weakly_followed(root));
    } catch (...) {
        release();
        throw;
    }
}

// A tuple (or frozenset) of plain values and of such tuples, at any depth, a few hundred values at
// most: a value, whoever holds it.
bool flat(PyObject* o) {
    std::vector<PyObject*> pending{o};
    size_t looked = 0;
    while (!pending.empty()) {
        PyObject* items = pending.back();
        pending.pop_back();
        if (PyTuple_CheckExact(items)) {
            Py_ssize_t n = PyTuple_GET_SIZE(items);
            if ((looked += static_cast<size_t>(n)) > 256) return false;
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyObject* item = PyTuple_GET_ITEM(items, i);
                if (PyTuple_CheckExact(item) || PyFrozenSet_CheckExact(item)) pending.push_back(item);
                else if (!plain_value(item)) return false;
            }
        } else {
            if ((looked += static_cast<size_t>(PySet_GET_SIZE(items))) > 256) return false;
            Py_ssize_t pos = 0;
            PyObject* item;
            Py_hash_t hash;
            while (_PySet_NextEntry(items, &pos, &item, &hash)) {
                if (PyTuple_CheckExact(item) || PyFrozenSet_CheckExact(item)) pending.push_back(item);
                else if (!plain_value(item)) return false;
            }
        }
    }
    return true;
}

// The persistent_id of a record's pickler, for what it can tell alone: None (written) for plain
// values, for what the request owns and writes, for tuples of values and for the containers a
// reduction makes as the record is written; anything else goes to the records' own `slow`.
// `self` is (state, slow), state being the list [owned, met, stays] of the record being written.
PyObject* persistent_id(PyObject* self, PyObject* obj) {
    if (plain_value(obj)) Py_RETURN_NONE;
    PyObject* state = PyTuple_GET_ITEM(self, 0);
    PyObject* key = PyLong_FromVoidPtr(obj);
    if (key == nullptr) return nullptr;
    int owned = PySet_Contains(PyList_GET_ITEM(state, 0), key);
    int decided = -1;  // 1: written, 0: asked of `slow`
    if (owned > 0) {
        int stays = PySet_Contains(PyList_GET_ITEM(state, 2), key);
        decided = stays < 0 ? -2 : !stays;
    } else if (owned == 0) {
        if ((PyTuple_CheckExact(obj) || PyFrozenSet_CheckExact(obj)) && flat(obj)) {
            decided = 1;
        } else {
            int met = PyDict_Contains(PyList_GET_ITEM(state, 1), key);
            decided = met < 0 ? -2 : (!met && plain_container(obj));
        }
    } else {
        decided = -2;
    }
    Py_DECREF(key);
    if (decided == -2) return nullptr;
    if (decided == 1) Py_RETURN_NONE;
    return PyObject_CallOneArg(PyTuple_GET_ITEM(self, 1), obj);
}

// held_size(root, spider, limit): held_walk's size alone, called once per request submitted, so
// without the binding layer's argument handling.
PyObject* held_size(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "held_size(root, spider, limit)");
        return nullptr;
    }
    size_t limit = PyLong_AsSize_t(args[2]);
    if (limit == static_cast<size_t>(-1) && PyErr_Occurred()) return nullptr;
    try {
        return held_walk(args[0], args[1], limit, false, py::none(), py::none(), false).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

PyMethodDef held_size_def = {"held_size", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(held_size)),
                             METH_FASTCALL, "held_walk(root, spider, limit, False, outputs=False), quicker."};

PyMethodDef persistent_id_def = {"persistent_id", persistent_id, METH_O,
                                 "The name of an object a record keeps in memory (None: it is written)."};

}  // namespace

ORVANT_BINDINGS(crawl_records, 21) {
    py::module_ sub = orvant::pybind::submodule(m, "platform.crawl");
    sub.def("held_walk", &held_walk, py::arg("root"), py::arg("spider"), py::arg("limit"), py::arg("root_values"),
            py::arg("held") = py::none(), py::arg("known") = py::none(), py::arg("outputs") = true,
            "What `root` holds that nothing else does: (met, owned, unseen, to_ask, size, root weakly followed), "
            "or the size alone when not `outputs`.");
    PyObject* size_function = PyCFunction_NewEx(&held_size_def, nullptr, sub.attr("__name__").ptr());
    if (size_function == nullptr) throw py::error_already_set();
    sub.add_object("held_size", py::reinterpret_steal<py::object>(size_function));
    sub.def(
        "record_persistent_id",
        [](py::list state, py::object slow) {
            if (state.size() != 3) throw py::value_error("state is [owned, met, stays]");
            py::tuple self = py::make_tuple(state, slow);
            PyObject* f = PyCFunction_New(&persistent_id_def, self.ptr());
            if (f == nullptr) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(f);
        },
        py::arg("state"), py::arg("slow"),
        "A persistent_id for the pickler of records: decides plain cases itself, asks `slow` of the rest; "
        "`state` is the list [owned, met, stays] of the record being written, each replaced as records are.");
}
