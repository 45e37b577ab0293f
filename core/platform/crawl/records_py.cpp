// The walk behind the records of the crawl's disk queue: what a root object (a request, an object a
// record keeps in memory, or what a reduction gives for an object a record writes) holds that
// nothing else does, read off the interpreter's own references, as the collector reads them.
//
// Every object below the root is reached through its type's traverse function. The walk counts, for
// each object it met, the references that come from the objects whose references it read; an
// object with a reference from anything else (its count is higher), or that a weak reference
// follows, is held from outside, and so is whatever such an object holds. The rest, cycles
// included, is the root's own. The walk reads the references of objects it has explained first
// (every reference to them counted), and those of other objects only a few at a time and up to a
// total, so that what the spider or a module holds is not walked as if it were the request's.
//
// Bounds: `limit` is the number of references read, in all; an object's references are read up to
// half of what is left, so that a large container leaves room for a sample of what it holds, and
// what was not read is estimated from what was. The walk holds one reference to each object it met
// and none other while it reads counts; no Python code runs until every count has been read (an
// object's __sizeof__, which may run any, is asked for last).
#include "python/module.h"

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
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

// An error raised while an estimate is made: an ordinary one is met as a size not known; any other
// (KeyboardInterrupt, SystemExit, MemoryError) goes on to the caller.
void clear_ordinary_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError))
        throw py::error_already_set();
    PyErr_Clear();
}

constexpr size_t kUnknownSize = 16;  // what an object whose size cannot be read counts for

// Whether `o` exports a buffer other than the interpreter's bytes and text, whose sizes count what
// they hold.
bool exports_buffer(PyObject* o) {
    return PyObject_CheckBuffer(o) && !PyBytes_Check(o) && !PyByteArray_Check(o) && !PyUnicode_Check(o);
}

// The memory an object exporting a buffer holds through it (an array's data, which a view of
// another array does not count in its own size), or 0.
size_t buffer_bytes(PyObject* o) {
    if (!exports_buffer(o)) return 0;
    Py_buffer view;
    if (PyObject_GetBuffer(o, &view, PyBUF_FULL_RO) != 0) {
        clear_ordinary_error();
        return 0;
    }
    size_t len = view.len > 0 ? static_cast<size_t>(view.len) : 0;
    PyBuffer_Release(&view);
    return len;
}

constexpr size_t kGcHead = 2 * sizeof(void*);  // the collector's header, as sys.getsizeof adds it

// The name `__sizeof__` and object's own method of that name, which every class keeps unless it
// gives its own (set as the module is made).
PyObject* sizeof_name = nullptr;
PyObject* object_sizeof = nullptr;

// What sys.getsizeof gives for an object whose class keeps object's __sizeof__, read off its type
// as that method and sys.getsizeof read it: its head, and the pointers before it that hold the
// collector's links and its attributes. False for any other class.
bool inherited_size(PyObject* o, size_t& size) {
    PyTypeObject* type = Py_TYPE(o);
    if (type->tp_itemsize != 0 || object_sizeof == nullptr || _PyType_Lookup(type, sizeof_name) != object_sizeof)
        return false;
    size = static_cast<size_t>(type->tp_basicsize);
    if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) size += kGcHead;
    if (PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT)) size += 2 * sizeof(PyObject*);
    return true;
}

// sys.getsizeof, or kUnknownSize for an object whose __sizeof__ fails; the plain containers' as
// their own __sizeof__ gives them, and objects whose class keeps object's, without the call; an
// object exporting a buffer at least its head and the bytes of its buffer.
size_t size_of(PyObject* o) {
    if (PyDict_CheckExact(o)) return static_cast<size_t>(_PyDict_SizeOf(reinterpret_cast<PyDictObject*>(o))) + kGcHead;
    if (PyList_CheckExact(o))
        return sizeof(PyListObject) +
               sizeof(PyObject*) * static_cast<size_t>(reinterpret_cast<PyListObject*>(o)->allocated) + kGcHead;
    if (PyTuple_CheckExact(o))
        return static_cast<size_t>(PyTuple_Type.tp_basicsize) +
               sizeof(PyObject*) * static_cast<size_t>(PyTuple_GET_SIZE(o)) + kGcHead;
    size_t size;
    if (!inherited_size(o, size)) {
        size = _PySys_GetSizeOf(o);
        if (size == static_cast<size_t>(-1)) {
            clear_ordinary_error();
            size = kUnknownSize;
        }
    }
    size_t buffer = buffer_bytes(o);
    size_t head = static_cast<size_t>(Py_TYPE(o)->tp_basicsize);
    return buffer != 0 && size < head + buffer ? head + buffer : size;
}

// Whether `o` lends memory that another object holds (a view of an array): the walk cannot see
// that object, so `o` is taken as held from outside. An object exporting a buffer that its own
// size does not count is such a view. Only for objects outside the collector's sight, whose sizes
// the interpreter's own types give without Python code.
bool views_other_memory(PyObject* o) {
    if (PyObject_IS_GC(o) || !exports_buffer(o)) return false;
    size_t buffer = buffer_bytes(o);
    if (buffer == 0) return false;
    size_t size = _PySys_GetSizeOf(o);
    if (size == static_cast<size_t>(-1)) {
        clear_ordinary_error();
        return true;
    }
    return size < static_cast<size_t>(Py_TYPE(o)->tp_basicsize) + buffer;
}

// How many references a container of a plain kind holds (for what a walk that read only some of
// them did not read), or -1.
Py_ssize_t reference_count_of(PyObject* o) {
    if (PyList_Check(o)) return PyList_GET_SIZE(o);
    if (PyTuple_Check(o)) return PyTuple_GET_SIZE(o);
    if (PyDict_Check(o)) return PyDict_GET_SIZE(o);
    if (PyAnySet_Check(o)) return PySet_GET_SIZE(o);
    return -1;
}

// The references of one object as its type's traverse function gives them, into a room it does not
// grow: nothing allocates, and nothing can throw, inside the interpreter's frames.
struct Reader {
    PyObject** room;
    size_t size;
    size_t count = 0;
    bool full = false;
};

int collect(PyObject* child, void* arg) {
    auto* r = static_cast<Reader*>(arg);
    if (r->count == r->size) {
        r->full = true;
        return 1;  // ends the traverse: the rest is not read
    }
    r->room[r->count++] = child;
    return 0;
}

// Reads up to `cap` references of `parent` into `room` (its size the room it has, grown here as
// needed and never shrunk, so that a walk's reads reuse it): their number in `count`; true when they
// were all read. A room too small for what the object holds is grown and the object read again.
bool references_of(PyObject* parent, std::vector<PyObject*>& room, size_t cap, size_t& count) {
    count = 0;
    if (!PyObject_IS_GC(parent)) return true;
    traverseproc traverse = Py_TYPE(parent)->tp_traverse;
    if (traverse == nullptr) return true;
    if (room.empty()) room.resize(16);
    for (;;) {
        Reader reader{room.data(), std::min(cap, room.size())};
        traverse(parent, collect, &reader);
        count = reader.count;
        if (!reader.full) return true;
        if (reader.size == cap) return false;
        room.resize(std::min(cap, 2 * room.size()));
    }
}

constexpr uint8_t kMet = 0;       // references not read (past the walk's bound)
constexpr uint8_t kRead = 1;      // every reference read
constexpr uint8_t kPartly = 2;    // some references read: the rest estimated

struct Node {
    PyObject* obj;
    Py_ssize_t seen;       // references to it from objects whose references were read (and `held`)
    size_t edges_begin;    // its references among the walk's objects, in `edges`
    size_t edges_end;
    size_t values;         // the plain values only it holds, and what it keeps beside it
    double share;          // how many objects like it it stands for (met in a sample of a container)
    double factor;         // read in part: how many references it holds for each one read
    uint8_t state;
    bool tentative;        // met through an object not explained: read only within the tentative bound
    bool outside;          // held from outside the root, or by what is; or stays for another cause
    bool foreign;          // held from outside the root, or by what is: its memory is not the root's
    bool root;
};

// The objects a walk met, in the order it met them: searched in place while few (a request's are a
// handful), through an index past that.
class Nodes {
  public:
    Node* find(PyObject* o) {
        if (index_.empty()) {
            for (Node& n : entries_)
                if (n.obj == o) return &n;
            return nullptr;
        }
        auto it = index_.find(o);
        return it == index_.end() ? nullptr : &entries_[it->second];
    }
    uint32_t index_of(const Node* n) const { return static_cast<uint32_t>(n - entries_.data()); }
    Node& add(PyObject* o, Py_ssize_t seen, double share, bool root, bool tentative) {
        entries_.push_back(Node{o, seen, 0, 0, 0, share, 1.0, kMet, tentative, false, false, root});
        if (!index_.empty()) {
            index_.emplace(o, entries_.size() - 1);
        } else if (entries_.size() > kInPlace) {
            for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].obj, i);
        }
        return entries_.back();
    }
    std::vector<Node>& all() { return entries_; }

  private:
    static constexpr size_t kInPlace = 24;
    std::vector<Node> entries_;
    std::unordered_map<PyObject*, size_t> index_;
};

// References read of objects not yet explained (held from outside, perhaps, or the head of a cycle
// through the root): at most this many in one object, and in all.
constexpr size_t kTentativeEach = 1024;
constexpr size_t kTentativeAll = 4096;
// What the walk keeps of a container it could not read whole: a sample of its references, below
// which it reads on, and from which it estimates the rest.
constexpr size_t kSample = 2048;
// An object more references short than this is taken as held from outside, unread.
constexpr Py_ssize_t kTentativeShort = 4;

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

// Whether the set of ids `ids` holds o's.
bool id_in(PyObject* ids, PyObject* o) {
    PyObject* key = PyLong_FromVoidPtr(o);
    if (key == nullptr) throw py::error_already_set();
    int in = PySet_Check(ids) ? PySet_Contains(ids, key) : PyDict_Contains(ids, key);
    Py_DECREF(key);
    if (in < 0) throw py::error_already_set();
    return in > 0;
}

// The tables a walk fills, kept for the next walk while they stay small: a request's walk meets a
// handful of objects, and allocating its tables afresh cost as much as reading them. Every walk
// runs holding the interpreter's lock, but one may start while another waits on Python code (an
// object's __sizeof__): each takes a set no other walk holds, or allocates its own.
struct WalkTables {
    std::vector<Node> nodes;
    std::vector<uint32_t> edges;
    std::vector<PyObject*> children;  // the room references are read into: its size, never cleared
    bool taken = false;
};
constexpr size_t kSpareSets = 4;
constexpr size_t kSpareNodes = 256;  // tables grown past this go back to the allocator
WalkTables spare_tables[kSpareSets];

// One walk: the objects it met (holding a reference to each until `release`), and which of them
// are held from outside.
class Walk {
  public:
    Walk() {
        for (WalkTables& t : spare_tables) {
            if (t.taken) continue;
            t.taken = true;
            spare_ = &t;
            nodes.all().swap(t.nodes);
            edges.swap(t.edges);
            children_.swap(t.children);
            break;
        }
        if (nodes.all().capacity() == 0) nodes.all().reserve(16);
    }
    ~Walk() {
        release();
        if (spare_ == nullptr) return;
        spare_->taken = false;
        if (nodes.all().capacity() > kSpareNodes || edges.capacity() > 4 * kSpareNodes ||
            children_.size() > 4 * kSpareNodes)
            return;  // the set stays empty: the next walk allocates its own
        nodes.all().clear();
        edges.clear();
        nodes.all().swap(spare_->nodes);
        edges.swap(spare_->edges);
        children_.swap(spare_->children);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    std::vector<Node>& all() { return nodes.all(); }
    void release() {
        if (held_refs_)
            for (const Node& n : nodes.all()) Py_DECREF(n.obj);
        held_refs_ = false;
    }

    // Walks below `root` (and `also`, a second root), then marks what is held from outside.
    void run(PyObject* root, PyObject* also, PyObject* spider, size_t limit, bool root_values, PyObject* held,
             PyObject* skip) {
        Py_INCREF(root);
        nodes.add(root, 0, 1.0, true, false);
        if (also != nullptr && also != root) {
            Py_INCREF(also);
            nodes.add(also, 0, 1.0, true, false);
        }
        std::vector<PyObject*>& children = children_;
        size_t read = 0, tentative = 0;
        // Two rounds: first the objects every reference to which was counted as they came up, then
        // (references still short) those that may close a cycle.
        bool waiting = false;  // an object met but not yet explained
        for (int round = 0; round < 2 && (round == 0 || waiting); ++round) {
            for (size_t i = 0; i < nodes.all().size() && read < limit; ++i) {
                Node* n = &nodes.all()[i];
                if (n->state != kMet) continue;
                Py_ssize_t short_by = Py_REFCNT(n->obj) - 1 - n->seen;
                bool explained = n->root || (short_by == 0 && !n->tentative);
                size_t cap;
                if (explained) {
                    cap = (limit - read + 1) / 2;
                } else {
                    waiting = true;
                    if (round == 0 || short_by > kTentativeShort || tentative >= kTentativeAll ||
                        PyFunction_Check(n->obj) || PyCFunction_Check(n->obj))
                        continue;
                    cap = std::min(kTentativeEach, kTentativeAll - tentative);
                }
                if (cap == 0) cap = 1;
                size_t count;
                bool whole = references_of(n->obj, children, cap, count);
                read += count + 1;
                if (!explained) tentative += count + 1;
                // Past the bound, a sample of what it holds, and room left to read below it
                if (!whole && count > kSample) count = kSample;
                PyObject* parent = n->obj;
                bool count_values = parent != root || root_values;
                double factor = 1.0;
                if (!whole) {
                    Py_ssize_t total = reference_count_of(parent);
                    if (total > 0 && static_cast<size_t>(total) > count && count > 0)
                        factor = static_cast<double>(total) / static_cast<double>(count);
                }
                double share = n->share * factor;
                bool through = !explained;
                size_t values = 0;
                if (!n->root && (Py_TYPE(parent)->tp_flags & Py_TPFLAGS_MANAGED_DICT))
                    // attributes kept beside the object rather than in a dict of its own, which
                    // sys.getsizeof does not count: a pointer each and the array's head
                    values += sizeof(PyObject*) * (count + 4);
                size_t edges_begin = edges.size();
                for (size_t k = 0; k < count; ++k) {
                    PyObject* child = children[k];
                    if (plain_value(child)) {
                        if (count_values && Py_REFCNT(child) == 1) values += size_of(child);
                        continue;
                    }
                    if (child == spider || child == root || child == also || PyType_Check(child) ||
                        PyModule_Check(child))
                        continue;
                    if (PyMethod_Check(child) && PyMethod_GET_SELF(child) == spider) continue;
                    Node* m = nodes.find(child);
                    if (m == nullptr) {
                        if (skip != nullptr && id_in(skip, child)) continue;
                        Py_ssize_t seen = 1;
                        if (held != nullptr && id_in(held, child)) ++seen;
                        Py_INCREF(child);
                        m = &nodes.add(child, seen, share, false, through);
                    } else {
                        ++m->seen;
                    }
                    edges.push_back(nodes.index_of(m));
                }
                if (PyDict_Check(parent) && count_values) {
                    // the collector does not see the string keys of a dict: count those it alone
                    // holds, as many as the references read
                    Py_ssize_t pos = 0;
                    PyObject *key, *value;
                    size_t keys = 0;
                    while (keys++ < count + 1 && PyDict_Next(parent, &pos, &key, &value))
                        if (PyUnicode_CheckExact(key) && Py_REFCNT(key) == 1) values += size_of(key);
                }
                n = &nodes.all()[i];  // the table may have moved
                n->edges_begin = edges_begin;
                n->edges_end = edges.size();
                n->values = values;
                n->state = whole ? kRead : kPartly;
                n->factor = factor;
            }
        }

        // Held from outside: a reference the walk did not count; then whatever such an object
        // holds. Its memory is not the root's (`foreign`), and it stays as it is (`outside`), as
        // does what a weak reference follows or what lends another's memory, with what it holds:
        // that memory goes with the root, but who finds it through a weak reference or a view must
        // find the same object.
        std::vector<Node>& all = nodes.all();
        std::vector<uint32_t> pending;
        auto spread = [&](bool Node::*flag) {
            while (!pending.empty()) {
                const Node& n = all[pending.back()];
                pending.pop_back();
                for (size_t e = n.edges_begin; e < n.edges_end; ++e) {
                    Node& c = all[edges[e]];
                    if (!(c.*flag) && !c.root) {
                        c.*flag = true;
                        pending.push_back(edges[e]);
                    }
                }
            }
        };
        for (size_t i = 0; i < all.size(); ++i) {
            Node& n = all[i];
            if (!n.root && Py_REFCNT(n.obj) - 1 != n.seen) {
                n.foreign = true;
                pending.push_back(static_cast<uint32_t>(i));
            }
        }
        spread(&Node::foreign);
        for (size_t i = 0; i < all.size(); ++i) {
            Node& n = all[i];
            if (n.root) continue;
            if (n.foreign || weakly_followed(n.obj) || views_other_memory(n.obj)) {
                n.outside = true;
                pending.push_back(static_cast<uint32_t>(i));
            }
        }
        spread(&Node::outside);

    }

    Nodes nodes;
    std::vector<uint32_t> edges;

  private:
    std::vector<PyObject*> children_;
    WalkTables* spare_ = nullptr;  // the set taken, or none
    bool held_refs_ = true;
};

// The memory of what a walk's root owns (itself left out), estimated for what it did not read.
size_t walk_size(Walk& walk, PyObject* spider);

// Whether `o` holds objects the walk cannot see: an object outside the collector's sight that
// exports a buffer of object pointers (an array of objects), or that exports one it cannot give.
bool holds_hidden_objects(PyObject* o) {
    if (PyObject_IS_GC(o) || !exports_buffer(o)) return false;
    Py_buffer view;
    if (PyObject_GetBuffer(o, &view, PyBUF_FULL_RO) != 0) {
        clear_ordinary_error();
        return true;
    }
    // a buffer of object pointers ("O") holds objects; any other, values
    bool objects = view.format != nullptr && std::strchr(view.format, 'O') != nullptr;
    PyBuffer_Release(&view);
    return objects;
}

// The ids of the items a reduction lists (in a list among its parts, a level or two down), each
// one reference from the object reduced, which the walk cannot see.
py::dict listed_items(PyObject* value) {
    py::dict held;
    std::vector<PyObject*> parts{value};
    for (size_t i = 0; i < parts.size() && i < 64; ++i) {
        PyObject* part = parts[i];
        if (PyTuple_CheckExact(part)) {
            for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(part); ++k) parts.push_back(PyTuple_GET_ITEM(part, k));
        } else if (PyList_CheckExact(part)) {
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(part); ++k) {
                py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(PyList_GET_ITEM(part, k)));
                if (!key) throw py::error_already_set();
                held[key] = py::none();  // the id alone: a reference here would count as another holder
            }
        }
    }
    return held;
}

// What an object the walk cannot look into holds that only it holds, as its reduction lists it
// (the items of an array of objects): 0 for any other object.
size_t hidden_items_size(PyObject* o, PyObject* spider) {
    if (!holds_hidden_objects(o)) return 0;
    PyObject* value = PyObject_CallMethod(o, "__reduce_ex__", "i", 5);
    if (value == nullptr) {
        clear_ordinary_error();
        return 0;
    }
    py::object held_value = py::reinterpret_steal<py::object>(value);
    py::dict held = listed_items(value);
    Walk walk;
    walk.run(value, nullptr, spider, 1000, true, held.ptr(), nullptr);
    return walk_size(walk, spider);
}

size_t walk_size(Walk& walk, PyObject* spider) {
    std::vector<Node>& all = walk.all();
    double size = 0, values_read = 0;
    size_t read_count = 0;
    for (const Node& n : all)
        if (!n.foreign && !n.root && n.state == kRead) {
            values_read += static_cast<double>(n.values);
            ++read_count;
        }
    // what an object not read holds beside itself: as much as those read, on average
    double values_each = read_count ? values_read / static_cast<double>(read_count) : 0;
    for (const Node& n : all) {
        if (n.foreign) continue;
        // a container read in part holds as much again for each share of it not read; an object
        // met in a sample stands for as many as the sample was of
        double values = n.state == kMet ? values_each : static_cast<double>(n.values) * n.factor;
        if (n.root) {
            size += values;
            continue;
        }
        size += n.share * (static_cast<double>(size_of(n.obj)) + values +
                           static_cast<double>(hidden_items_size(n.obj, spider)));
    }
    return static_cast<size_t>(size);
}

// held_walk(root, spider, limit, root_values, held, known, outputs, also, skip)
//   -> (met, owned, unseen, to_ask, size, followed):
//   met     {id: object} of every object met below the root, but plain values, classes, modules,
//           the spider and its bound methods;
//   owned   the ids of the objects the root owns, its own among them;
//   unseen  objects owned not all of whose references the walk read (past `limit`);
//   to_ask  objects owned whose class pickle asks how to write them (not a plain container), but
//           those whose class `known` says it writes;
//   size    the memory of what the root owns (itself left out), estimated for what it did not read;
//   followed whether a weak reference follows the root.
// root_values: count the plain values the root itself holds; held: another walk's `met`, whose
// reference to an object counts as one of the root's; outputs: false for the size alone; also: a
// second root, owned as the first (the object a reduction was made of); skip: the ids of objects
// decided already (not met again).
py::object held_walk(py::handle root_h, py::handle spider_h, size_t limit, bool root_values, py::handle held_h,
                     py::handle known, bool outputs, py::handle also_h, py::handle skip_h) {
    if (!known.is_none() && !(PyTuple_Check(known.ptr()) && PyTuple_GET_SIZE(known.ptr()) == 2 &&
                              PyDict_Check(PyTuple_GET_ITEM(known.ptr(), 0)) &&
                              PyDict_Check(PyTuple_GET_ITEM(known.ptr(), 1))))
        throw py::type_error("known is (static verdicts, heap verdicts)");
    PyObject* root = root_h.ptr();
    PyObject* spider = spider_h.ptr();
    PyObject* held = held_h.is_none() ? nullptr : held_h.ptr();
    PyObject* also = also_h.is_none() ? nullptr : also_h.ptr();
    PyObject* skip = skip_h.is_none() ? nullptr : skip_h.ptr();
    if (held != nullptr && !PyDict_Check(held)) throw py::type_error("held is a dict of a walk");
    if (skip != nullptr && !PyAnySet_Check(skip)) throw py::type_error("skip is a set of ids");

    Walk walk;
    auto release = [&] { walk.release(); };
    try {
        walk.run(root, also, spider, limit, root_values, held, skip);
        std::vector<Node>& all = walk.all();
        // Sizes last: an object's __sizeof__ may run any code, so every count has been read by then;
        // the objects are held (by the walk, or by the outputs) while it runs.
        auto add_sizes = [&] { return walk_size(walk, spider); };
        if (!outputs) {
            size_t size = add_sizes();
            release();
            return py::int_(size);
        }
        py::dict met_out;
        py::set owned_out;
        py::list to_ask, unseen_out;
        for (const Node& n : all) {
            py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(n.obj));
            if (!key) throw py::error_already_set();
            if (n.root) {
                if (n.obj == root) owned_out.add(key);
                if (n.state != kRead && n.obj == root) unseen_out.append(py::handle(n.obj));
                continue;
            }
            met_out[key] = py::handle(n.obj);
            if (n.outside) continue;
            owned_out.add(key);
            if (n.state != kRead) unseen_out.append(py::handle(n.obj));
            if (!plain_container(n.obj) && !known_writable(n.obj, known)) to_ask.append(py::handle(n.obj));
        }
        bool followed = weakly_followed(root);
        size_t size = add_sizes();
        release();
        return py::make_tuple(met_out, owned_out, unseen_out, to_ask, size, followed);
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

// A native entry's body, with its C++ exceptions turned into the Python errors they stand for.
template <class Body>
PyObject* translated(Body&& body) {
    try {
        return body();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// The name of a spider's method as the records give it, (tag, name), when `method` is bound to
// `spider` and the spider finds that very function by that name (no attribute of the instance
// hides it); nullptr when the slow road must decide (no error set).
PyObject* spider_method_name(PyObject* method, PyObject* spider, PyObject* tag) {
    PyObject* func = PyMethod_GET_FUNCTION(method);
    if (!PyFunction_Check(func)) return nullptr;
    PyObject* name = reinterpret_cast<PyFunctionObject*>(func)->func_name;
    if (!PyUnicode_CheckExact(name)) return nullptr;
    PyObject** dict = _PyObject_GetDictPtr(spider);
    if (dict != nullptr && *dict != nullptr) {
        PyObject* own = PyDict_GetItemWithError(*dict, name);
        if (own != nullptr || PyErr_Occurred()) {
            PyErr_Clear();
            return nullptr;
        }
    }
    if (_PyType_Lookup(Py_TYPE(spider), name) != func) return nullptr;
    return PyTuple_Pack(2, tag, name);
}

// The persistent_id of a record's pickler, for what it can tell alone: None (written) for plain
// values, for a buffer an object the record writes gave (written in its place), for what the
// record owns and writes, and for tuples of values; the number of a class kept for all records;
// the name of a spider's method; anything else goes to the records' own `slow`.
// `self` is (state, slow, lasting, spider, tag): state the list [owned, met, stays] of the record
// being written, lasting {id: number} of the classes kept for all records, tag the spider's tag.
PyObject* persistent_id(PyObject* self, PyObject* obj) {
    if (plain_value(obj) || PyPickleBuffer_Check(obj)) Py_RETURN_NONE;
    PyObject* state = PyTuple_GET_ITEM(self, 0);
    PyObject* key = PyLong_FromVoidPtr(obj);
    if (key == nullptr) return nullptr;
    int owned = PySet_Contains(PyList_GET_ITEM(state, 0), key);
    int decided = -1;  // 1: written, 0: asked of `slow`
    PyObject* named = nullptr;
    if (owned > 0) {
        int stays = PySet_Contains(PyList_GET_ITEM(state, 2), key);
        decided = stays < 0 ? -2 : !stays;
    } else if (owned == 0) {
        decided = (PyTuple_CheckExact(obj) || PyFrozenSet_CheckExact(obj)) && flat(obj);
        if (!decided && (PyType_Check(obj) || Py_IS_TYPE(obj, &PyMemberDescr_Type))) {
            named = PyDict_GetItemWithError(PyTuple_GET_ITEM(self, 2), key);
            if (named == nullptr && PyErr_Occurred()) decided = -2;
            Py_XINCREF(named);
        } else if (!decided && PyMethod_Check(obj) && PyMethod_GET_SELF(obj) == PyTuple_GET_ITEM(self, 3)) {
            named = spider_method_name(obj, PyTuple_GET_ITEM(self, 3), PyTuple_GET_ITEM(self, 4));
        }
    } else {
        decided = -2;
    }
    Py_DECREF(key);
    if (decided == -2) return nullptr;
    if (named != nullptr) return named;
    if (decided == 1) Py_RETURN_NONE;
    return PyObject_CallOneArg(PyTuple_GET_ITEM(self, 1), obj);
}

// The persistent_load of a record's unpickler, for records whose numbers the records let go of
// themselves: a number below zero names a class kept for all records (`lasting`), one above zero
// an object kept (`kept`: number -> [object, ...]), a (tag, name) pair a spider's method.
// "spider" names the spider, "rebuild" the function that makes an instance again from its slots.
// `self` is (kept, lasting, spider, rebuild).
PyObject* persistent_load(PyObject* self, PyObject* pid) {
    if (PyLong_CheckExact(pid)) {
        PyObject* table = PyTuple_GET_ITEM(self, _PyLong_Sign(pid) < 0 ? 1 : 0);
        PyObject* entry = PyDict_GetItemWithError(table, pid);
        if (entry == nullptr) {
            if (!PyErr_Occurred()) PyErr_Format(PyExc_KeyError, "no object kept under %R", pid);
            return nullptr;
        }
        if (PyList_CheckExact(entry) && PyList_GET_SIZE(entry) > 0) entry = PyList_GET_ITEM(entry, 0);
        Py_INCREF(entry);
        return entry;
    }
    if (PyTuple_CheckExact(pid) && PyTuple_GET_SIZE(pid) == 2)
        return PyObject_GetAttr(PyTuple_GET_ITEM(self, 2), PyTuple_GET_ITEM(pid, 1));
    if (PyUnicode_CheckExact(pid)) {
        // the spider itself, or the function that makes an instance again from its slots
        PyObject* named = nullptr;
        if (PyUnicode_CompareWithASCIIString(pid, "spider") == 0) named = PyTuple_GET_ITEM(self, 2);
        else if (PyUnicode_CompareWithASCIIString(pid, "rebuild") == 0) named = PyTuple_GET_ITEM(self, 3);
        if (named != nullptr) {
            Py_INCREF(named);
            return named;
        }
    }
    PyErr_SetString(PyExc_ValueError, "a record names what records do not keep");
    return nullptr;
}

PyMethodDef persistent_load_def = {"persistent_load", persistent_load, METH_O,
                                   "The object a record names, kept in memory or the spider's."};

// reduction_owned(value, obj, spider, limit, owned, known, alive): what the reduction `value` of
// `obj` (an object the record owns and writes) holds that only the record holds, added to the set
// of ids `owned`; the objects met are appended to `alive` (so that their ids stay theirs while the
// record is written). Returns the objects added whose class pickle asks how to write them, but
// those `known` says it writes; None when the walk could not read all of it (`obj` then stays).
// The usual reductions, decided without a walk: each part of `value` is a plain value, a class or
// a function (a global, or kept), an object the record owns already (`skip`), the object's own
// __dict__ that only it and the reduction hold, or a container the reduction made (nothing else
// holds it) holding only such parts, a few levels deep. The containers made, and the __dict__, are
// added to `made`; false when anything else is met.
bool decided_alone(PyObject* part, PyObject* obj, PyObject* skip, std::vector<PyObject*>& made, int depth) {
    if (plain_value(part) || PyType_Check(part) || PyFunction_Check(part) || PyCFunction_Check(part) ||
        part == obj)
        return true;
    // A part only the reduction holds was made by it: nothing the request's walk met
    if (Py_REFCNT(part) != 1 && id_in(skip, part)) return true;
    if (depth == 0) return false;
    if (Py_REFCNT(part) == 2 && PyDict_CheckExact(part) && (Py_TYPE(obj)->tp_flags & Py_TPFLAGS_MANAGED_DICT)) {
        PyObject** dict = _PyObject_GetDictPtr(obj);
        if (dict != nullptr && *dict == part) {
            // read by the walk of the request through its owner: its values are decided
            made.push_back(part);
            return true;
        }
    }
    if (Py_REFCNT(part) != 1 || weakly_followed(part)) return false;
    if (PyTuple_CheckExact(part)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(part); ++i)
            if (!decided_alone(PyTuple_GET_ITEM(part, i), obj, skip, made, depth - 1)) return false;
    } else if (PyList_CheckExact(part)) {
        if (PyList_GET_SIZE(part) > 64) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(part); ++i)
            if (!decided_alone(PyList_GET_ITEM(part, i), obj, skip, made, depth - 1)) return false;
    } else {
        return false;
    }
    made.push_back(part);
    return true;
}

PyObject* reduction_owned(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 7 || !PyAnySet_Check(args[4]) || !PyList_Check(args[6])) {
        PyErr_SetString(PyExc_TypeError, "reduction_owned(value, obj, spider, limit, owned, known, alive)");
        return nullptr;
    }
    size_t limit = PyLong_AsSize_t(args[3]);
    if (limit == static_cast<size_t>(-1) && PyErr_Occurred()) return nullptr;
    PyObject *owned = args[4], *alive = args[6];
    py::handle known(args[5]);
    return translated([&]() -> PyObject* {
        PyObject* value = args[0];
        if (PyTuple_CheckExact(value) && PyTuple_GET_SIZE(value) <= 5) {
            std::vector<PyObject*> made;
            bool alone = true;
            for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(value) && alone; ++i)
                alone = decided_alone(PyTuple_GET_ITEM(value, i), args[1], owned, made, 3);
            if (alone) {
                for (PyObject* o : made) {
                    if (PyList_Append(alive, o) < 0) throw py::error_already_set();
                    PyObject* key = PyLong_FromVoidPtr(o);
                    if (key == nullptr) throw py::error_already_set();
                    int added = PySet_Add(owned, key);
                    Py_DECREF(key);
                    if (added < 0) throw py::error_already_set();
                }
                return PyTuple_New(0);
            }
        }
        py::object held;
        if (holds_hidden_objects(args[1])) held = listed_items(value);
        Walk walk;
        walk.run(args[0], args[1], args[2], limit, true, held ? held.ptr() : nullptr, owned);
        PyObject* ask = nullptr;
        bool unseen = false;
        for (const Node& n : walk.all()) {
            if (PyList_Append(alive, n.obj) < 0) throw py::error_already_set();
            if (n.root || n.outside) continue;
            if (n.state != kRead) {
                unseen = true;
                continue;
            }
            PyObject* key = PyLong_FromVoidPtr(n.obj);
            if (key == nullptr) throw py::error_already_set();
            int added = PySet_Add(owned, key);
            Py_DECREF(key);
            if (added < 0) throw py::error_already_set();
            if (!plain_container(n.obj) && !known_writable(n.obj, known)) {
                if (ask == nullptr && (ask = PyList_New(0)) == nullptr) throw py::error_already_set();
                if (PyList_Append(ask, n.obj) < 0) {
                    Py_DECREF(ask);
                    throw py::error_already_set();
                }
            }
        }
        if (unseen) {
            Py_XDECREF(ask);
            Py_RETURN_NONE;
        }
        if (ask == nullptr) return PyTuple_New(0);
        return ask;
    });
}

PyMethodDef reduction_owned_def = {
    "reduction_owned", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(reduction_owned)), METH_FASTCALL,
    "What a reduction gives that only the record holds, added to `owned`."};

// held_walk_fast(root, spider, limit, root_values, held, known): held_walk with its outputs, called
// once per request weighed, so without the binding layer's argument handling.
PyObject* held_walk_fast(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 6) {
        PyErr_SetString(PyExc_TypeError, "held_walk_fast(root, spider, limit, root_values, held, known)");
        return nullptr;
    }
    size_t limit = PyLong_AsSize_t(args[2]);
    if (limit == static_cast<size_t>(-1) && PyErr_Occurred()) return nullptr;
    int root_values = PyObject_IsTrue(args[3]);
    if (root_values < 0) return nullptr;
    return translated([&] {
        return held_walk(args[0], args[1], limit, root_values != 0, args[4], args[5], true, py::none(), py::none())
            .release()
            .ptr();
    });
}

PyMethodDef held_walk_fast_def = {
    "held_walk_fast", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(held_walk_fast)), METH_FASTCALL,
    "held_walk(root, spider, limit, root_values, held, known), quicker."};

// held_size(root, spider, limit): held_walk's size alone, called once per request submitted, so
// without the binding layer's argument handling.
PyObject* held_size(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "held_size(root, spider, limit)");
        return nullptr;
    }
    size_t limit = PyLong_AsSize_t(args[2]);
    if (limit == static_cast<size_t>(-1) && PyErr_Occurred()) return nullptr;
    return translated([&] {
        return held_walk(args[0], args[1], limit, false, py::none(), py::none(), false, py::none(), py::none())
            .release()
            .ptr();
    });
}

PyMethodDef held_size_def = {"held_size", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(held_size)),
                             METH_FASTCALL, "held_walk(root, spider, limit, False, outputs=False), quicker."};

PyMethodDef persistent_id_def = {"persistent_id", persistent_id, METH_O,
                                 "The name of an object a record keeps in memory (None: it is written)."};

}  // namespace

ORVANT_BINDINGS(crawl_records, 21) {
    py::module_ sub = orvant::pybind::submodule(m, "platform.crawl");
    if (sizeof_name == nullptr) {
        py::object name = py::reinterpret_steal<py::object>(PyUnicode_InternFromString("__sizeof__"));
        if (!name) throw py::error_already_set();
        PyObject* method = PyDict_GetItemWithError(PyBaseObject_Type.tp_dict, name.ptr());
        if (method == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            throw std::runtime_error("object has no __sizeof__");
        }
        Py_INCREF(method);
        object_sizeof = method;
        sizeof_name = name.release().ptr();
    }
    sub.def("held_walk", &held_walk, py::arg("root"), py::arg("spider"), py::arg("limit"), py::arg("root_values"),
            py::arg("held") = py::none(), py::arg("known") = py::none(), py::arg("outputs") = true,
            py::arg("also") = py::none(), py::arg("skip") = py::none(),
            "What `root` holds that nothing else does: (met, owned, unseen, to_ask, size, root weakly followed), "
            "or the size alone when not `outputs`.");
    sub.def(
        "size_of", [](py::handle o) { return size_of(o.ptr()); }, py::arg("obj"),
        "The memory of one object as the walk counts it: sys.getsizeof, buffers included.");
    PyObject* size_function = PyCFunction_NewEx(&held_size_def, nullptr, sub.attr("__name__").ptr());
    if (size_function == nullptr) throw py::error_already_set();
    sub.add_object("held_size", py::reinterpret_steal<py::object>(size_function));
    PyObject* walk_function = PyCFunction_NewEx(&held_walk_fast_def, nullptr, sub.attr("__name__").ptr());
    if (walk_function == nullptr) throw py::error_already_set();
    sub.add_object("held_walk_fast", py::reinterpret_steal<py::object>(walk_function));
    PyObject* reduction_function = PyCFunction_NewEx(&reduction_owned_def, nullptr, sub.attr("__name__").ptr());
    if (reduction_function == nullptr) throw py::error_already_set();
    sub.add_object("reduction_owned", py::reinterpret_steal<py::object>(reduction_function));
    sub.def(
        "record_persistent_load",
        [](py::dict kept, py::dict lasting, py::object spider, py::object rebuild) {
            py::tuple self = py::make_tuple(kept, lasting, spider, rebuild);
            PyObject* f = PyCFunction_New(&persistent_load_def, self.ptr());
            if (f == nullptr) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(f);
        },
        py::arg("kept"), py::arg("lasting"), py::arg("spider"), py::arg("rebuild"),
        "A persistent_load for the unpickler of records whose numbers are let go of by their keys: `kept` "
        "number -> [object, ...], `lasting` number -> class.");
    sub.def(
        "record_persistent_id",
        [](py::list state, py::object slow, py::dict lasting, py::object spider, py::str tag) {
            if (state.size() != 3) throw py::value_error("state is [owned, met, stays]");
            py::tuple self = py::make_tuple(state, slow, lasting, spider, tag);
            PyObject* f = PyCFunction_New(&persistent_id_def, self.ptr());
            if (f == nullptr) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(f);
        },
        py::arg("state"), py::arg("slow"), py::arg("lasting"), py::arg("spider"), py::arg("tag"),
        "A persistent_id for the pickler of records: decides plain cases itself, asks `slow` of the rest; "
        "`state` is the list [owned, met, stays] of the record being written, each replaced as records are; "
        "`lasting` the numbers of the classes kept for all records; `tag` names the spider's methods.");
}
