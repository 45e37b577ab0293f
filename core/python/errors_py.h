// The one map from core errors to host exceptions (errors_py.cpp). The core throws its own typed
// errors and knows nothing of Python; errors_py.cpp registers the single translator that turns
// each kind into its host exception, and creates the host exception classes that only the core
// raises. Binding code never builds an OSError itself: it lets utils::FileError through, or calls
// raise_os_error where no core error is at hand.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace orvant::pybind {

// Sets the host's OSError for `error` (an errno) on `filename`: the subclass the host picks for
// the errno (FileNotFoundError, PermissionError, IsADirectoryError, NotADirectoryError, ...) with
// errno, strerror and filename set ("Not a regular file ..." as strerror for EINVAL, the refusal of
// a FIFO, socket or device).
void set_os_error(int error, std::string_view filename);
// The same, thrown as pybind11::error_already_set.
[[noreturn]] void raise_os_error(int error, std::string_view filename);

// Sets the host's json.JSONDecodeError for text `doc` that is not JSON: `msg` at code point `pos`
// (the host's own text, line and column follow from them).
void set_json_decode_error(std::string_view msg, pybind11::handle doc, size_t pos);

// Gives the exception class `cls` the pickling of the library's exceptions (its `__reduce__`): an
// instance crosses processes as its class, its args and its fields (those of its `__slots__` too),
// and is made again as copyreg makes an object: by the class's `__new__` with its args (without
// them where that refuses), its args and fields then set one by one, without its `__init__` (whose
// parameters need not be the args it gave its base). The classes made in the core get it where
// they are made; the package's own classes take it as `orvant._core.host.reduce_exception`.
void make_picklable(pybind11::handle cls);

}  // namespace orvant::pybind
