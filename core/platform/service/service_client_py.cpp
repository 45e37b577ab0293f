// The service clients' error family as host exceptions: ServiceError (RuntimeError) with
// HttpResponseError (status_code attribute) and its ClientAuthenticationError and
// ResourceNotFoundError, ServiceRequestError (also a ConnectionError) and its
// ServiceTimeoutError (also a TimeoutError), ResponseDecodeError and ResponseTooLargeError (also
// ValueErrors) and OperationFailedError.
#include "platform/service/service_client.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;
namespace sv = orvant::service;

namespace {

// Creates an exception class named orvant.platform.service.<name> with the given bases and adds it
// to sub under the short name. The returned pointer keeps the reference PyErr_NewException made,
// while the module holds its own. If creation fails, the Python error stays set and
// error_already_set is thrown.
PyObject* make(py::module_& sub, const char* name, std::initializer_list<PyObject*> bases) {
    py::tuple t(bases.size());
    size_t i = 0;
    for (PyObject* b : bases) t[i++] = py::reinterpret_borrow<py::object>(b);
    std::string qualified = std::string("orvant.platform.service.") + name;
    PyObject* cls = PyErr_NewException(qualified.c_str(), t.ptr(), nullptr);
    if (!cls) throw py::error_already_set();
    sub.add_object(name, py::reinterpret_borrow<py::object>(cls));
    return cls;
}

// Filled in once while the module loads, before the translator that reads them is registered.
PyObject *service_error, *http_error, *auth_error, *not_found, *request_error, *timeout_error, *decode_error,
    *too_large, *operation_failed;

// Raises cls with the C++ message, read as UTF-8, as its only argument; these classes get no
// status_code.
void raise(PyObject* cls, const std::exception& e) { PyErr_SetObject(cls, orvant::pybind::from_utf8(e.what()).ptr()); }

// The instance is built first so status_code can be set on it before raising. Only
// HttpResponseError and its two subclasses go through here.
void raise_http(PyObject* cls, const sv::HttpResponseError& e) {
    py::object err = py::reinterpret_borrow<py::object>(cls)(orvant::pybind::from_utf8(e.what()));
    err.attr("status_code") = e.status;
    PyErr_SetObject(cls, err.ptr());
}

}  // namespace

// Each make call needs its bases to exist, so base classes are created before their subclasses.
ORVANT_BINDINGS(service_client, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.service");
    service_error = make(sub, "ServiceError", {PyExc_RuntimeError});
    http_error = make(sub, "HttpResponseError", {service_error});
    auth_error = make(sub, "ClientAuthenticationError", {http_error});
    not_found = make(sub, "ResourceNotFoundError", {http_error});
    request_error = make(sub, "ServiceRequestError", {service_error, PyExc_ConnectionError});
    timeout_error = make(sub, "ServiceTimeoutError", {request_error, PyExc_TimeoutError});
    decode_error = make(sub, "ResponseDecodeError", {service_error, PyExc_ValueError});
    too_large = make(sub, "ResponseTooLargeError", {service_error, PyExc_ValueError});
    operation_failed = make(sub, "OperationFailedError", {service_error});
    // The first matching catch wins. AuthenticationError and NotFoundError stay above
    // HttpResponseError, and TimeoutFailure above ConnectionFailure, which keeps them mapped to
    // the narrower classes if they derive from those. A null pointer raises nothing. Any other
    // exception leaves the lambda and goes on to pybind11's other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const sv::AuthenticationError& e) {
            raise_http(auth_error, e);
        } catch (const sv::NotFoundError& e) {
            raise_http(not_found, e);
        } catch (const sv::HttpResponseError& e) {
            raise_http(http_error, e);
        } catch (const sv::TimeoutFailure& e) {
            raise(timeout_error, e);
        } catch (const sv::ConnectionFailure& e) {
            raise(request_error, e);
        } catch (const sv::ResponseDecodeError& e) {
            raise(decode_error, e);
        } catch (const sv::ResponseTooLargeError& e) {
            raise(too_large, e);
        } catch (const sv::OperationFailedError& e) {
            raise(operation_failed, e);
        } catch (const sv::ServiceError& e) {
            raise(service_error, e);
        }
    });
}
