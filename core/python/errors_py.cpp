// The whole translation from core errors to host exceptions: one table of rows, each a core error
// type and the host exception it becomes.
//   - file errors (utils::FileError, the PDF reader's FileUnreadable) to the host's OSError
//     subclass for their errno, file name included (set_os_error);
//   - reader errors to their reader's exception (DocxReadError, the PDFError family, XLSX's
//     ValueError, the text decoders' UnicodeDecodeError, the result archive's zipfile.BadZipFile,
//     json.JSONDecodeError and csv.Error, the HTML walks' chain of HtmlLoadException);
//   - the JSON writer's and reader's failures to TypeError, ValueError and RecursionError;
//   - the platform layers' failures to the exception classes made here (stores, HTTP, services,
//     browser, crawl, transcription, HTML queries);
//   - the components' argument errors to the builtin exception the Python original raises;
//   - allocation failures to MemoryError saying what was being read.
// Every exception class made here (and the package's own, see make_picklable) survives pickle with
// its args and fields, so that it crosses process pools.
// Standard library failures that are no core error type keep pybind11's own mapping
// (std::length_error and std::domain_error to ValueError, std::overflow_error to OverflowError,
// std::out_of_range to IndexError).
// The rows name exactly the error types of HostTableErrors (utils/designed_errors.h), which the
// fuzz targets take as the readers' refusals: checked at compile time.
#include "python/errors_py.h"

#include <cerrno>
#include <new>
#include <type_traits>
#include <vector>

#include "chunker/chunk_record.h"
#include "loader/html/html_walk.h"
#include "loader/html/utils/span_grid.h"
#include "loader/json/json_elements_loader.h"
#include "loader/loader_utils.h"
#include "loader/pdf/adobe_pdf_extract_loader.h"
#include "loader/pdf/azure_ai_document_intelligence_loader.h"
#include "loader/pdf/pdf_loader_utils.h"
#include "loader/pdf/tabula_loader.h"
#include "loader/txt/txt_loader.h"
#include "model/record_py.h"
#include "parser/html/nested/html_json_processor.h"
#include "parser/parser_element.h"
#include "platform/browser/browser.h"
#include "platform/cache_store/sqlite_cache_store.h"
#include "platform/crawl/sitemap.h"
#include "platform/docx_reader/docx_reader.h"
#include "platform/graph/chat_client.h"
#include "platform/graph/graph_model.h"
#include "platform/graph/triplets.h"
#include "platform/html/html_document.h"
#include "platform/http/http_client.h"
#include "platform/pdf/page_model.h"
#include "platform/service/service_client.h"
#include "platform/table_render/table_render.h"
#include "platform/talvir_ocr/talvir_ocr_client.h"
#include "platform/transcription/audio_transcript.h"
#include "platform/xlsx_reader/xlsx_reader.h"
#include "platform/zyte/zyte_client.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/csv_reader.h"
#include "utils/file_utils.h"
#include "utils/host_interrupt.h"
#include "utils/json.h"
#include "utils/designed_errors.h"
#include "utils/reading_context.h"

namespace py = pybind11;

namespace orvant::pybind {

void set_os_error(int error, std::string_view filename) {
    py::object err = py::module_::import("builtins").attr("OSError")(error, utils::file_error_text(error),
                                                                    from_utf8(std::string(filename)));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
}

void raise_os_error(int error, std::string_view filename) {
    set_os_error(error, filename);
    throw py::error_already_set();
}

void set_json_decode_error(std::string_view msg, py::handle doc, size_t pos) {
    py::object cls = py::module_::import("json").attr("JSONDecodeError");
    py::object err = cls(from_utf8(msg), doc, pos);
    PyErr_SetObject(cls.ptr(), err.ptr());
}

namespace {

// What the host's own exception bases keep outside the instance's dict.
constexpr const char* kUnicodeErrorFields[] = {"encoding", "object", "start", "end", "reason"};
constexpr const char* kOsErrorFields[] = {"errno", "strerror", "filename", "filename2"};

// pickle's way back to an exception, as copyreg makes an object again: the class's __new__ with the
// saved args (a caller's subclass may need them), then pickle sets the args and fields. Where that
// __new__ refuses them, the class's own __new__ slot without arguments: a class with an OSError base
// beside another finds by name the __new__ of its first base, which refuses to make it.
PyObject* rebuild_exception(PyObject*, PyObject* call_args) {
    PyObject* cls = nullptr;
    PyObject* saved = nullptr;  // the args; what an older build pickled has none
    if (!PyArg_ParseTuple(call_args, "O|O!:rebuild_exception", &cls, &PyTuple_Type, &saved)) return nullptr;
    if (!PyType_Check(cls) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls),
                                                reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) {
        PyErr_SetString(PyExc_TypeError, "rebuild_exception() takes an exception class");
        return nullptr;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (saved) {
        PyObject* made = nullptr;
        if (PyObject* new_method = PyObject_GetAttrString(cls, "__new__")) {
            Py_ssize_t n = PyTuple_GET_SIZE(saved);
            if (PyObject* with_cls = PyTuple_New(n + 1)) {
                Py_INCREF(cls);
                PyTuple_SET_ITEM(with_cls, 0, cls);
                for (Py_ssize_t i = 0; i < n; ++i) {
                    PyObject* item = PyTuple_GET_ITEM(saved, i);
                    Py_INCREF(item);
                    PyTuple_SET_ITEM(with_cls, i + 1, item);
                }
                made = PyObject_Call(new_method, with_cls, nullptr);
                Py_DECREF(with_cls);
            }
            Py_DECREF(new_method);
        }
        if (made || !PyErr_ExceptionMatches(PyExc_Exception)) return made;
        PyErr_Clear();
    }
    PyObject* no_args = PyTuple_New(0);
    if (!no_args) return nullptr;
    PyObject* made = type->tp_new(type, no_args, nullptr);
    Py_DECREF(no_args);
    return made;
}

PyMethodDef g_rebuild_def = {"rebuild_exception", rebuild_exception, METH_VARARGS,
                             "An exception of class `cls` made by its __new__ from `args` (pickle sets its fields)."};
PyObject* g_rebuild = nullptr;  // a function of orvant._core.host, which pickle finds by name

// An exception as pickle takes it: rebuild_exception with its class and its args, then its args and
// its fields, set one by one by BaseException.__setstate__; the values of its __slots__ (named as
// copyreg names them) are among the fields, as setting them by name reaches the slot.
py::tuple reduce_exception(py::handle self) {
    py::dict fields;
    py::object args = self.attr("args");
    fields["args"] = args;
    py::object own = py::getattr(self, "__dict__", py::none());
    if (PyDict_Check(own.ptr()) && PyDict_Update(fields.ptr(), own.ptr()) < 0) throw py::error_already_set();
    auto keep = [&](const auto& names) {  // those that are set (an OSError's str() tells None from unset)
        for (const char* name : names) {
            py::object value = self.attr(name);
            if (!value.is_none()) fields[name] = value;
        }
    };
    if (PyObject_IsInstance(self.ptr(), PyExc_UnicodeError) == 1) keep(kUnicodeErrorFields);
    if (PyObject_IsInstance(self.ptr(), PyExc_OSError) == 1) keep(kOsErrorFields);
    py::handle cls = py::type::handle_of(self);
    for (py::handle name : py::module_::import("copyreg").attr("_slotnames")(cls)) {
        PyObject* value = PyObject_GetAttr(self.ptr(), name.ptr());
        if (value) {
            fields[name] = py::reinterpret_steal<py::object>(value);
        } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();  // a slot never set stays unset
        } else {
            throw py::error_already_set();
        }
    }
    return py::make_tuple(py::handle(g_rebuild), py::make_tuple(cls, args), fields);
}

PyObject* g_reduce = nullptr;  // the method, made once, kept for the life of the process

PyObject* reduce_method() {
    if (!g_reduce)
        g_reduce = py::cpp_function(&reduce_exception, py::name("__reduce__"), py::is_method(PyExc_BaseException),
                                    "The exception as pickle takes it: class, args and fields.")
                       .release()
                       .ptr();
    return g_reduce;
}

}  // namespace

void make_picklable(py::handle cls) {
    if (PyObject_SetAttrString(cls.ptr(), "__reduce__", reduce_method()) < 0) throw py::error_already_set();
}

}  // namespace orvant::pybind

namespace {

// A host exception class `name` in `sub`, derived from `bases`; its qualified name is `qualified`
// when given, else the submodule's name and `name`.
PyObject* add_exception(py::module_ sub, const char* name, std::initializer_list<PyObject*> bases,
                        const char* qualified = nullptr, const char* doc = nullptr) {
    py::tuple t(bases.size());
    size_t i = 0;
    for (PyObject* b : bases) t[i++] = py::reinterpret_borrow<py::object>(b);
    std::string full = qualified ? qualified : sub.attr("__name__").cast<std::string>() + "." + name;
    PyObject* cls = PyErr_NewExceptionWithDoc(full.c_str(), doc, t.ptr(), nullptr);
    if (!cls) throw py::error_already_set();
    orvant::pybind::make_picklable(cls);
    sub.add_object(name, py::reinterpret_borrow<py::object>(cls));
    return cls;
}

struct Classes {
    // PDF page model
    PyObject *pdf_error, *damaged_pdf, *pdf_password;
    // DOCX reader
    PyObject* docx_read;
    // HTML page layer
    PyObject* html_query;
    // stores
    PyObject *cache_store, *graph_store, *chat, *triplet;
    // HTTP client and crawl
    PyObject *transport, *http_too_large, *decompression_limit;
    // browser
    PyObject *browser, *browser_timeout, *zyte;
    // transcription
    PyObject *transcription, *no_transcript;
    // service clients
    PyObject *service, *http_response, *authentication, *not_found, *request, *timeout, *decode, *service_too_large,
        *operation_failed;
    // saved-elements files
    PyObject *saved_elements, *saved_elements_key, *saved_elements_type, *saved_elements_value, *saved_elements_decode,
        *saved_elements_depth, *saved_elements_unicode;
};
Classes g;

py::object host_class(const char* module, const char* name) { return py::module_::import(module).attr(name); }

void set_object(py::handle cls, const py::object& err) { PyErr_SetObject(cls.ptr(), err.ptr()); }

// ---- raisers: how a row turns its core error into the host exception `cls`

// The exception class with the error's text.
void text(PyObject* cls, const std::exception& e) { PyErr_SetString(cls, e.what()); }

template <class E>
void os_error(PyObject*, const E& e) {
    orvant::pybind::set_os_error(e.error, e.path);
}

void http_status(PyObject* cls, const orvant::service::HttpResponseError& e) {
    py::object err = py::reinterpret_borrow<py::object>(cls)(orvant::pybind::from_utf8(e.what()));
    err.attr("status_code") = e.status;
    set_object(cls, err);
}

// KeyError's argument is the text itself (str(error) shows it quoted, as the host's does).
void key_text(PyObject* cls, const std::exception& e) { set_object(cls, py::str(e.what())); }

void line_decode(PyObject* cls, const orvant::loader::txt::Utf8DecodeError& e) {
    set_object(cls, py::reinterpret_borrow<py::object>(cls)("utf-8", py::bytes(e.line()), e.start(), e.end(),
                                                           e.reason()));
}

void member_decode(PyObject* cls, const orvant::loader::pdf::MemberDecodeError& e) {
    set_object(cls, py::reinterpret_borrow<py::object>(cls)(e.encoding, py::bytes(e.bytes), e.start, e.end, e.reason));
}

void json_member(PyObject*, const orvant::loader::pdf::JsonMemberError& e) {
    orvant::pybind::set_json_decode_error(e.msg, orvant::pybind::from_utf8(e.text), e.pos);
}

void bad_zip(PyObject*, const orvant::loader::pdf::BadArchive& e) {
    PyErr_SetString(host_class("zipfile", "BadZipFile").ptr(), e.what());
}

void csv_error(PyObject*, const orvant::utils::CsvError& e) {
    PyErr_SetString(host_class("csv", "Error").ptr(), e.what());
}

void unsupported_extension(PyObject*, const orvant::loader::UnsupportedFileExtensionError& e) {
    py::object cls = host_class("orvant.loader.exception", "UnsupportedFileExtensionError");
    set_object(cls, cls(orvant::pybind::from_utf8(e.ext()), orvant::pybind::from_utf8(e.loader_name())));
}

// The record model's own error, as Element.from_list_dict raises it.
void record_validation(PyObject*, const orvant::model::ValidationError& e) {
    orvant::model::FieldError field{e.field, e.missing ? "missing" : "string_type",
                                    e.missing ? "Field required" : "Input should be a valid string",
                                    e.missing ? py::object() : orvant::pybind::to_py(e.input)};
    try {
        orvant::model::raise_validation_error(e.model.c_str(), {field});
    } catch (py::error_already_set& raised) {
        raised.restore();
    }
}

// The host exception a walk's failure stands for: a host exception raised in a callback as it
// is, the depth guard's as RecursionError, anything else as RuntimeError.
py::object walk_cause(const std::exception_ptr& cause) {
    try {
        std::rethrow_exception(cause);
    } catch (py::error_already_set& x) {
        return x.value();
    } catch (const py::index_error& x) {
        return py::reinterpret_borrow<py::object>(PyExc_IndexError)(x.what());
    } catch (const orvant::loader::html::TooDeep& x) {
        return py::reinterpret_borrow<py::object>(PyExc_RecursionError)(x.what());
    } catch (const std::bad_alloc&) {
        return py::reinterpret_borrow<py::object>(PyExc_MemoryError)("out of memory");
    } catch (const std::exception& x) {
        return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(x.what());
    } catch (...) {
        return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)("unknown error");
    }
}

// The saved-elements loader's error for a file that holds no element records, of the kind of the
// reader's or the element model's error it stands for (with that error's attributes), caused by
// that error when there is one.
void saved_records(PyObject*, const orvant::loader::json_elements::SavedRecordsError& e) {
    using Kind = orvant::loader::json_elements::SavedRecordsError::Kind;
    py::object cause;
    if (e.cause) {
        try {
            std::rethrow_exception(e.cause);
        } catch (py::error_already_set& x) {
            cause = x.value();
        } catch (...) {
        }
    }
    const py::str message = orvant::pybind::from_utf8(e.what());
    py::handle cls = g.saved_elements;
    py::object exc;
    switch (e.kind) {
        case Kind::MissingKey: cls = g.saved_elements_key; break;
        case Kind::WrongKind: cls = g.saved_elements_type; break;
        case Kind::BadValue:
            cls = g.saved_elements_value;
            exc = cls(message);
            if (cause && py::hasattr(cause, "_errors")) {
                exc.attr("title") = py::getattr(cause, "title", py::none());
                exc.attr("_errors") = cause.attr("_errors");
            }
            break;
        case Kind::NotJson:
            if (!cause) break;
            cls = g.saved_elements_decode;
            exc = cls(cause.attr("msg"), cause.attr("doc"), cause.attr("pos"));
            break;
        case Kind::TooDeep: cls = g.saved_elements_depth; break;
        case Kind::NotUtf8:
            if (!cause) break;
            cls = g.saved_elements_unicode;
            exc = cls(cause.attr("encoding"), cause.attr("object"), cause.attr("start"), cause.attr("end"),
                      cause.attr("reason"));
            break;
    }
    if (!exc) exc = cls(message);
    exc.attr("args") = py::make_tuple(message);  // the text names the file; the reader's own fields stay
    if (cause) PyException_SetCause(exc.ptr(), cause.release().ptr());
    set_object(cls, exc);
}

// One HtmlLoadException that says what failed and where, caused by the original failure; a host
// interrupt (Ctrl-C, an exit) is raised as it is, never wrapped.
void walk_failure(PyObject*, const orvant::loader::html::WalkError& e) {
    if (orvant::is_host_interrupt(e.cause())) {
        try {
            std::rethrow_exception(e.cause());
        } catch (py::error_already_set& x) {
            x.restore();
            return;
        }
    }
    py::object cls = host_class("orvant.loader.html.exception", "HtmlLoadException");
    py::object cause = walk_cause(e.cause());
    py::object exc = cls(orvant::pybind::from_utf8(e.message()));
    PyException_SetCause(exc.ptr(), cause.release().ptr());
    set_object(py::type::handle_of(exc), exc);
}

void memory(PyObject* cls, const std::bad_alloc& e) {
    PyErr_SetString(cls, orvant::out_of_memory_message(e).c_str());
}

// ---- the map

// One row: a core error type E (matched with its subclasses) and the host exception it becomes.
struct Row {
    bool (*matches)(const std::exception&);
    PyObject* const* cls;  // the class the raiser is given (null: the raiser finds its own)
    void (*raise)(PyObject*, const std::exception&);
};

// A row that keeps its error type, for the check of the table against designed_errors.h.
template <class E>
struct TypedRow {
    Row row;
};

template <class E, class... L>
constexpr bool listed(orvant::ErrorList<L...>) {
    return (std::is_same_v<E, L> || ...);
}
template <class... L>
constexpr size_t count(orvant::ErrorList<L...>) {
    return sizeof...(L);
}

// The rows in their order, each error type being one of HostTableErrors or the failed allocation,
// and every one of them named.
template <class... E>
std::vector<Row> checked_rows(TypedRow<E>... rows) {
    constexpr orvant::HostTableErrors designed;
    static_assert(((listed<E>(designed) || std::is_same_v<E, std::bad_alloc>) && ...),
                  "an error type of the table is missing from HostTableErrors (utils/designed_errors.h)");
    static_assert(sizeof...(E) == count(designed) + 1,
                  "HostTableErrors (utils/designed_errors.h) names an error type the table has no row for");
    return {rows.row...};
}

template <class E>
bool is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

template <class E, auto F>
void call(PyObject* cls, const std::exception& e) {
    F(cls, dynamic_cast<const E&>(e));
}

// E as `cls` with its text.
template <class E>
TypedRow<E> as(PyObject* const& cls) {
    return {{&is<E>, &cls, &text}};
}
// E raised by F, given `cls` when one is named.
template <class E, auto F>
TypedRow<E> as(PyObject* const& cls) {
    return {{&is<E>, &cls, &call<E, F>}};
}
template <class E, auto F>
TypedRow<E> as() {
    return {{&is<E>, nullptr, &call<E, F>}};
}

// Rows are tried in order: a class derived from another comes before its base.
const std::vector<Row>& rows() {
    namespace lp = orvant::loader::pdf;
    namespace sv = orvant::service;
    using namespace orvant;
    static const std::vector<Row> table = checked_rows(
        // files
        as<utils::FileError, &os_error<utils::FileError>>(),
        as<pdf::FileUnreadable, &os_error<pdf::FileUnreadable>>(),
        // readers
        as<pdf::PasswordRequired>(g.pdf_password),
        as<pdf::DamagedFile>(g.damaged_pdf),
        as<pdf::Error>(g.pdf_error),
        as<pdf::PageOutOfRange>(PyExc_IndexError),
        as<docx::DocxError>(g.docx_read),
        as<xlsx::XlsxError>(PyExc_ValueError),
        as<loader::txt::Utf8DecodeError, line_decode>(PyExc_UnicodeDecodeError),
        as<loader::UnsupportedFileExtensionError, unsupported_extension>(),
        as<loader::TableCellError>(PyExc_TypeError),
        as<lp::NotANumber>(PyExc_TypeError),
        as<lp::MissingMember>(PyExc_KeyError),
        as<lp::BadIndex>(PyExc_IndexError),
        as<lp::BadKind>(PyExc_TypeError),
        as<lp::GridTooLarge>(PyExc_ValueError),
        as<lp::MissingKey>(PyExc_KeyError),
        as<lp::BadArchive, bad_zip>(),
        as<lp::ArchiveTooLarge>(PyExc_ValueError),
        as<lp::JsonMemberError, json_member>(),
        as<lp::MemberDecodeError, member_decode>(PyExc_UnicodeDecodeError),
        as<utils::CsvError, csv_error>(),
        as<loader::json_elements::LinkValueError>(PyExc_AttributeError),
        as<loader::json_elements::FileIdTypeError>(PyExc_TypeError),
        as<loader::json_elements::SavedRecordsError, saved_records>(),
        as<loader::html::WalkError, walk_failure>(),
        as<loader::html::SpanError>(PyExc_ValueError),
        // JSON text
        as<json::TypeError>(PyExc_TypeError),
        as<json::ValueError>(PyExc_ValueError),
        as<json::DepthError>(PyExc_RecursionError),
        // numbers
        as<host::NanToInteger>(PyExc_ValueError),
        as<host::NumberOverflow>(PyExc_OverflowError),
        // platform layers
        as<html::QueryError>(g.html_query),
        as<html::NotAnElement>(PyExc_AttributeError),
        as<html::HtmlError>(PyExc_ValueError),
        as<cache_store::StoreError>(g.cache_store),
        as<graph::GraphStoreError>(g.graph_store),
        as<graph::ChatError>(g.chat),
        as<graph::TripletError>(g.triplet),
        as<http::ResponseTooLargeError>(g.http_too_large),
        as<http::TransportError>(g.transport),
        as<crawl::DecompressionLimit>(g.decompression_limit),
        as<crawl::GzipError>(PyExc_RuntimeError),
        as<browser::BrowserTimeout>(g.browser_timeout),
        as<browser::BrowserError>(g.browser),
        as<zyte::ZyteError>(g.zyte),
        as<transcription::NoTranscriptError>(g.no_transcript),
        as<transcription::TranscriptionError>(g.transcription),
        as<sv::AuthenticationError, http_status>(g.authentication),
        as<sv::NotFoundError, http_status>(g.not_found),
        as<sv::HttpResponseError, http_status>(g.http_response),
        as<sv::TimeoutFailure>(g.timeout),
        as<sv::ConnectionFailure>(g.request),
        as<sv::ResponseDecodeError>(g.decode),
        as<sv::ResponseTooLargeError>(g.service_too_large),
        as<sv::OperationFailedError>(g.operation_failed),
        as<sv::ServiceError>(g.service),
        as<talvir_ocr::MissingMember>(PyExc_KeyError),
        as<talvir_ocr::OcrRequestFailed>(PyExc_ValueError),
        as<table_render::NotATable>(PyExc_ValueError),
        // components
        as<parser::KeyError, key_text>(PyExc_KeyError),
        as<parser::ValidationError, record_validation>(),
        as<parser::AttributeError>(PyExc_AttributeError),
        as<parser::TypeError>(PyExc_TypeError),
        as<parser::html::IndexError>(PyExc_IndexError),
        as<parser::html::RecursionError>(PyExc_RecursionError),
        as<chunker::MissingMetadataKey>(PyExc_AttributeError),
        as<chunker::RecordError>(PyExc_ValueError),
        // memory
        as<std::bad_alloc, memory>(PyExc_MemoryError));
    return table;
}

void translate(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const std::exception& e) {
        for (const Row& row : rows())
            if (row.matches(e)) return row.raise(row.cls ? *row.cls : nullptr, e);
        throw;  // not a core error: the next translator (pybind11's own) has it
    }
}

}  // namespace

ORVANT_BINDINGS(errors, 0) {
    using orvant::pybind::submodule;

    // The pickling of the exceptions: the method the package's own classes take as their
    // __reduce__ (orvant/**/exception*.py), and the function that makes an exception again.
    auto host = submodule(m, "host");
    host.attr("reduce_exception") = py::handle(orvant::pybind::reduce_method());
    auto& rebuild = orvant::pybind::g_rebuild;
    rebuild = PyCFunction_NewEx(&orvant::pybind::g_rebuild_def, host.ptr(), host.attr("__name__").ptr());
    if (!rebuild) throw py::error_already_set();
    host.attr("rebuild_exception") = py::handle(rebuild);

    auto pdf = submodule(m, "platform.pdf");
    g.pdf_error = add_exception(pdf, "PDFError", {PyExc_Exception}, "orvant._core.platform.pdf.PDFError",
                                "A PDF could not be read.");
    g.damaged_pdf = add_exception(pdf, "DamagedPDFError", {g.pdf_error}, "orvant._core.platform.pdf.DamagedPDFError",
                                  "The file is not a PDF, or is damaged beyond repair.");
    g.pdf_password = add_exception(pdf, "PDFPasswordError", {g.pdf_error},
                                   "orvant._core.platform.pdf.PDFPasswordError",
                                   "The PDF is encrypted and needs a password.");

    g.docx_read = add_exception(submodule(m, "platform.docx_reader"), "DocxReadError", {PyExc_ValueError});
    g.html_query = add_exception(submodule(m, "platform.html"), "QueryError", {PyExc_ValueError});
    g.cache_store = add_exception(submodule(m, "platform.cache_store"), "StoreError", {PyExc_RuntimeError});

    auto graph = submodule(m, "platform.graph");
    g.graph_store = add_exception(graph, "GraphStoreError", {PyExc_RuntimeError});
    g.chat = add_exception(graph, "ChatError", {PyExc_RuntimeError});
    g.triplet = add_exception(graph, "TripletError", {PyExc_ValueError});

    auto http = submodule(m, "platform.http");
    // No answer from the service (refused, unreachable, timed out): a ConnectionError.
    g.transport = add_exception(http, "TransportError", {PyExc_ConnectionError});
    // An answer longer than the request allowed.
    g.http_too_large = add_exception(http, "ResponseTooLargeError", {g.transport});
    g.decompression_limit =
        add_exception(submodule(m, "platform.crawl"), "DecompressionMaxSizeExceeded", {PyExc_ValueError});

    auto browser = submodule(m, "platform.browser");
    g.browser = add_exception(browser, "BrowserError", {PyExc_RuntimeError});
    g.browser_timeout = add_exception(browser, "BrowserTimeout", {PyExc_TimeoutError});
    g.zyte = add_exception(submodule(m, "platform.zyte"), "ZyteError", {PyExc_RuntimeError});

    auto transcription = submodule(m, "platform.transcription");
    g.transcription = add_exception(transcription, "TranscriptionError", {PyExc_RuntimeError});
    g.no_transcript = add_exception(transcription, "NoTranscriptError", {g.transcription});

    // ServiceError (RuntimeError) with HttpResponseError (status_code attribute) and its
    // ClientAuthenticationError and ResourceNotFoundError, ServiceRequestError (also a
    // ConnectionError) and its ServiceTimeoutError (also a TimeoutError), ResponseDecodeError and
    // ResponseTooLargeError (also ValueErrors) and OperationFailedError.
    auto service = submodule(m, "platform.service");
    auto svc = [&](const char* name, std::initializer_list<PyObject*> bases) {
        std::string qualified = std::string("orvant.platform.service.") + name;
        return add_exception(service, name, bases, qualified.c_str());
    };
    g.service = svc("ServiceError", {PyExc_RuntimeError});
    g.http_response = svc("HttpResponseError", {g.service});
    g.authentication = svc("ClientAuthenticationError", {g.http_response});
    g.not_found = svc("ResourceNotFoundError", {g.http_response});
    g.request = svc("ServiceRequestError", {g.service, PyExc_ConnectionError});
    g.timeout = svc("ServiceTimeoutError", {g.request, PyExc_TimeoutError});
    g.decode = svc("ResponseDecodeError", {g.service, PyExc_ValueError});
    g.service_too_large = svc("ResponseTooLargeError", {g.service, PyExc_ValueError});
    g.operation_failed = svc("OperationFailedError", {g.service});

    // A host exception that is not an Exception (KeyboardInterrupt, SystemExit, GeneratorExit)
    // passes every layer as it is. (The type's bases are read without the GIL: they are fixed.)
    orvant::set_host_interrupt_test([](const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const py::error_already_set& x) {
            return !x.matches(PyExc_Exception);
        } catch (...) {
            return false;
        }
    });
    py::register_exception_translator(&translate);
}

// After the record model's classes (the ValidationError of a saved record comes from there).
ORVANT_BINDINGS(errors_saved_elements, 10) {
    // A saved-elements file that holds no element records: a ValueError, and also the error the
    // reader or the element model gives for such a file (KeyError, TypeError, the record model's
    // ValidationError, json.JSONDecodeError, RecursionError, UnicodeDecodeError); it reads as its
    // message, which names the file, not as the error it also is (a KeyError's quoted key, a
    // decoder's own text).
    auto saved = orvant::pybind::submodule(m, "loader.json");
    const std::string scope = "orvant.loader.json.json_elements_loader.";
    auto add = [&](const char* name, std::initializer_list<PyObject*> bases, const char* doc = nullptr) {
        return add_exception(saved, name, bases, (scope + name).c_str(), doc);
    };
    g.saved_elements = add("SavedElementsError", {PyExc_ValueError},
                           "A saved-elements file holds no list of element records.");
    g.saved_elements_key = add("SavedElementsKeyError", {g.saved_elements, PyExc_KeyError});
    g.saved_elements_type = add("SavedElementsTypeError", {g.saved_elements, PyExc_TypeError});
    g.saved_elements_value =
        add("SavedElementsValidationError", {g.saved_elements, orvant::model::validation_error_type().ptr()});
    g.saved_elements_decode =
        add("SavedElementsDecodeError", {g.saved_elements, host_class("json", "JSONDecodeError").ptr()});
    g.saved_elements_depth = add("SavedElementsRecursionError", {g.saved_elements, PyExc_RecursionError});
    g.saved_elements_unicode = add("SavedElementsUnicodeError", {g.saved_elements, PyExc_UnicodeDecodeError});
    py::object plain_str = py::reinterpret_borrow<py::object>(PyExc_BaseException).attr("__str__");
    for (PyObject* cls : {g.saved_elements_key, g.saved_elements_unicode})
        if (PyObject_SetAttrString(cls, "__str__", plain_str.ptr()) < 0) throw py::error_already_set();
}
