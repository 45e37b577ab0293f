// The one conversion of element records between the host and the core.
//
// In: a list (or tuple) of element-record dicts becomes core Records, each remembering its position
// in the list. Out: core Records become new element-record dicts. A record whose metadata a stage
// left untouched gets a copy of the caller's own metadata dict (its lists, tuples and dicts copied,
// everything else shared, as a round trip through the value model would give) instead of a
// conversion entry by entry, and an unchanged text is the caller's own str.
//
// Both directions keep the cyclic collector paused while they build objects (restored on errors).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <span>
#include <string_view>

#include "model/record.h"

namespace orvant::model::pybind {

namespace py = pybind11;

// The caller's records, kept while a stage runs so that its output can reuse them.
class HostRecords {
public:
    // Reads every record of any iterable: exactly the records Element.from_list_dict accepts, with
    // its errors for the others. The usual records (see plain_record) are read directly; any other
    // (a mapping of another type, a str subclass, metadata in another order...) through the record
    // model itself. With `only`, the metadata of each usual record holds just those keys and
    // is read in part (Metadata::partial): for stages that read a few keys and write none. Records
    // whose structure is one of `whole` are read whole all the same (a stage that gives those
    // records back or writes to them).
    explicit HostRecords(py::handle records, std::span<const KeyId> only = {},
                         std::span<const std::string_view> whole = {});

    Records take() { return std::move(records_); }
    // The record at `position` read again, whole (for a record first read in part).
    Record read_whole(uint32_t position) const;
    size_t size() const { return static_cast<size_t>(PyTuple_GET_SIZE(items_.ptr())); }

    // New element-record dicts for `records`. Records whose origin is one of these records reuse
    // what is unchanged unless `reuse` is false (a stage that ran host code, which may have changed
    // the caller's records meanwhile). With `handed_over` (the records were handed over inside a
    // pipeline: nobody else holds them), the first record out of each origin takes that origin's
    // metadata dict itself, and the very record when nothing of it changed (see bare_record).
    py::list to_py(Records&& records, bool reuse = true, bool handed_over = false) const;

private:
    py::tuple items_;
    Records records_;
};

// Whether `record` is the usual record, read without any check failing: a dict whose text and
// structure are str and whose metadata dict starts with the three declared fields as str, every
// key a str.
bool plain_record(PyObject* record);

// Reads usual records without going through the core: their parts and the values under a few
// metadata keys, as borrowed references (the record and the metadata copy keep them alive).
class PlainReader {
public:
    // `wanted`: the metadata keys whose values read_copy() reports, in this order.
    explicit PlainReader(std::span<const KeyId> wanted);
    ~PlainReader();
    PlainReader(const PlainReader&) = delete;
    PlainReader& operator=(const PlainReader&) = delete;

    struct Parts {
        PyObject* text;
        PyObject* structure;
        PyObject* metadata;
    };
    // The record's parts and a copy of its metadata as a round trip through the value model would
    // give it (see copy_host_value); null when the record is not the usual one (see plain_record).
    // `values` gets one entry per wanted key: its value in the copy, or null when the metadata
    // lacks the key.
    py::object read_copy(PyObject* record, Parts& parts, std::span<PyObject*> values);

    struct Impl;

private:
    Impl* impl_;
};

// Records as new element-record dicts, without reusing any host origin. Each record's text and
// metadata are freed once they are in the host (metadata that several records share is converted
// once), so the core's copy shrinks as the host's grows. The emptied records are left for the
// caller to free (the rvalue form frees them).
py::list records_to_py(Records& records);
py::list records_to_py(Records&& records);

// `count` records made and converted a batch at a time, so that a long run of records passes
// through a few reused blocks of core memory on its way to the host: `fill(from, to, batch)` makes
// records [from, to) into `batch` (which holds the emptied records of the batch before, to
// overwrite or replace). Short texts are shared across batches as within one.
using BatchFill = std::function<void(size_t from, size_t to, Records& batch)>;
py::list records_to_py(size_t count, const BatchFill& fill, size_t batch_size = 1024);

// A new element-record dict that equals the caller's `record` after a round trip through the core
// (new dicts, lists and tuples; everything else shared). The record must be one HostRecords read.
py::object copy_host_record(PyObject* record);
// Whether a usual record (see plain_record) holds its three parts alone, in the order record_dict
// gives them: then the record itself equals its copy_host_record, and a stage given records that
// nobody else holds may give it back as it is.
bool bare_record(PyObject* record);
// Whether every list, tuple and dict inside the host value `v` is of exactly that type, so that a
// copy rebuilding subclasses as their base types gives the same types. False past the copy's depth
// bound (the copy then names that fault).
bool exact_containers(PyObject* v);

// A metadata value as the record conversion reads it: lists, tuples and dicts, subclasses too, as
// core containers of their items (as the record model's dump rebuilds them), a str subclass as its
// text, anything else as orvant::pybind::to_value gives it.
Value record_value(PyObject* v);

// A new element-record dict of these three.
py::object record_dict(PyObject* text, PyObject* structure, PyObject* metadata);

// A copy of a host value as a round trip through the value model would give it (lists, tuples and
// dicts of exactly those types copied, everything else shared).
py::object copy_host_value(PyObject* value);

// Element.to_list_dict(Element.from_list_dict(records)) without building the Element objects for
// the usual records (lists, tuples and dicts, subclasses too, rebuilt as the record model's dump
// does); any other record goes through the record model itself. With `require` (a key, or None),
// None instead when a record is not a usual one or its metadata lacks that key. With `handed_over`
// (records that nobody else holds, handed over inside a pipeline), a record that its copy would
// equal in every type too comes back as it is.
py::object copy_through_model(py::handle records, py::handle require, bool handed_over = false);

}  // namespace orvant::model::pybind
