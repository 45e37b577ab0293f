/*
 * Binds SQLiteCacheStore into Python's platform.cache_store submodule. Values cross as JSON text.
 * store dumps the Python value while holding the GIL, then releases the GIL for the database
 * write. retrieve reads with the GIL released and parses once the GIL is back. A missing or
 * expired entry returns None.
 */
#include <pybind11/stl.h>

#include "platform/cache_store/sqlite_cache_store.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/json_py.h"

namespace py = pybind11;
namespace cs = orvant::cache_store;

ORVANT_BINDINGS(sqlite_cache_store, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.cache_store");
    // Values are kept as JSON text: what json.dumps can write comes back as json.loads reads it.
    py::class_<cs::SQLiteCacheStore>(sub, "SQLiteCacheStore")
        .def(py::init([](py::handle path) { return new cs::SQLiteCacheStore(orvant::pybind::to_utf8(path)); }),
             py::arg("path"))
        .def("retrieve", [](cs::SQLiteCacheStore& s, py::handle key) -> py::object {
            // Conversion touches a Python object, so it happens before the GIL is released.
            std::string k = orvant::pybind::to_utf8(key);
            std::optional<std::string> text;
            {
                orvant::pybind::ReleasedGil release;
                text = s.retrieve(k);
            }
            if (!text) return py::none();
            return orvant::pybind::json_loads(*text);
        })
        .def("store", [](cs::SQLiteCacheStore& s, py::handle key, py::handle value, py::handle ttl) {
            std::string k = orvant::pybind::to_utf8(key);
            std::optional<double> seconds;
            if (!ttl.is_none()) {
                // A number as float() reads one (an int subclass, numpy's numbers, __index__,
                // __float__); a bool is no number of seconds.
                PyObject* t = ttl.ptr();
                const PyNumberMethods* nm = Py_TYPE(t)->tp_as_number;
                // bool is checked first because it is an int subclass and would otherwise pass
                // PyIndex_Check.
                if (PyBool_Check(t) || !(PyFloat_Check(t) || PyIndex_Check(t) || (nm && nm->nb_float)))
                    throw py::type_error("ttl must be a number of seconds or None");
                // PyFloat_AsDouble may call __float__ or __index__, which can raise; -1.0 with an
                // error set is its failure signal.
                const double d = PyFloat_AsDouble(t);
                if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
                seconds = d;
            }
            // Dumping reads Python objects, so it must finish before the release below, which
            // lasts to the end of the lambda.
            std::string text = orvant::pybind::json_dumps(value, -1, false);
            orvant::pybind::ReleasedGil release;
            s.store(k, text, seconds);
        }, py::arg("key"), py::arg("value"), py::arg("ttl") = py::none())
        .def("purge_expired", &cs::SQLiteCacheStore::purge_expired, py::call_guard<orvant::pybind::ReleasedGil>())
        .def("close", &cs::SQLiteCacheStore::close, py::call_guard<orvant::pybind::ReleasedGil>());
}
