// The whole translation from core errors to host exceptions, in one translator. Each core error
// kind maps to one host exception:
//   - file errors (utils::FileError, the PDF reader's FileUnreadable) to the host's OSError
//     subclass for their errno, file name included (set_os_error);
//   - reader errors to their reader's exception (DocxReadError, the PDFError family, XLSX's
//     ValueError, the text decoder's UnicodeDecodeError);
//   - the platform layers' failures to the exception classes made here (stores, HTTP, services,
//     browser, crawl, transcription, HTML queries);
//   - the components' argument errors to the builtin exception the Python original raises;
//   - allocation failures to MemoryError saying what was being read.
// Classes derived from others are caught before their bases.
#include "python/errors_py.h"

#include <cerrno>
#include <new>

#include "chunker/chunk_record.h"
#include "loader/json/json_elements_loader.h"
#include "loader/loader_utils.h"
#include "loader/pdf/azure_ai_document_intelligence_loader.h"
#include "loader/pdf/pdf_loader_utils.h"
#include "loader/txt/txt_loader.h"
#include "model/record_py.h"
#include "parser/html/nested/html_json_processor.h"
#include "parser/parser_element.h"
#include "platform/browser/browser.h"
#include "platform/browser/zyte.h"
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
#include "platform/talvir_ocr/talvir_ocr_client.h"
#include "platform/transcription/audio_transcript.h"
#include "platform/xlsx_reader/xlsx_reader.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/file_utils.h"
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
};
Classes g;

void set(PyObject* cls, const std::exception& e) { PyErr_SetString(cls, e.what()); }

void set_http(PyObject* cls, const orvant::service::HttpResponseError& e) {
    py::object err = py::reinterpret_borrow<py::object>(cls)(orvant::pybind::from_utf8(e.what()));
    err.attr("status_code") = e.status;
    PyErr_SetObject(cls, err.ptr());
}

void translate(std::exception_ptr p) {
    namespace sv = orvant::service;
    try {
        if (p) std::rethrow_exception(p);
    }
    // files and readers
    catch (const orvant::utils::FileError& e) {
        orvant::pybind::set_os_error(e.error, e.path);
    } catch (const orvant::pdf::FileUnreadable& e) {
        orvant::pybind::set_os_error(e.error, e.path);
    } catch (const orvant::pdf::PasswordRequired& e) {
        set(g.pdf_password, e);
    } catch (const orvant::pdf::DamagedFile& e) {
        set(g.damaged_pdf, e);
    } catch (const orvant::pdf::Error& e) {
        set(g.pdf_error, e);
    } catch (const orvant::docx::DocxError& e) {
        set(g.docx_read, e);
    } catch (const orvant::xlsx::XlsxError& e) {
        set(PyExc_ValueError, e);
    } catch (const orvant::loader::txt::Utf8DecodeError& e) {
        py::object err = py::module_::import("builtins").attr("UnicodeDecodeError")("utf-8", py::bytes(e.line()),
                                                                                 e.start(), e.end(), e.reason());
        PyErr_SetObject(PyExc_UnicodeDecodeError, err.ptr());
    } catch (const orvant::loader::UnsupportedFileExtensionError& e) {
        py::object cls = py::module_::import("orvant.loader.exception").attr("UnsupportedFileExtensionError");
        py::object err = cls(orvant::pybind::from_utf8(e.ext()), orvant::pybind::from_utf8(e.loader_name()));
        PyErr_SetObject(cls.ptr(), err.ptr());
    } catch (const orvant::loader::pdf::NotANumber& e) {
        set(PyExc_TypeError, e);
    } catch (const orvant::loader::pdf::MissingMember& e) {
        set(PyExc_KeyError, e);
    } catch (const orvant::loader::pdf::BadIndex& e) {
        set(PyExc_IndexError, e);
    } catch (const orvant::loader::pdf::BadKind& e) {
        set(PyExc_TypeError, e);
    } catch (const orvant::loader::json_elements::LinkValueError& e) {
        set(PyExc_AttributeError, e);
    } catch (const orvant::loader::json_elements::FileIdTypeError& e) {
        set(PyExc_TypeError, e);
    }
    // platform layers
    catch (const orvant::html::QueryError& e) {
        set(g.html_query, e);
    } catch (const orvant::html::NotAnElement& e) {
        set(PyExc_AttributeError, e);
    } catch (const orvant::html::HtmlError& e) {
        set(PyExc_ValueError, e);
    } catch (const orvant::cache_store::StoreError& e) {
        set(g.cache_store, e);
    } catch (const orvant::graph::GraphStoreError& e) {
        set(g.graph_store, e);
    } catch (const orvant::graph::ChatError& e) {
        set(g.chat, e);
    } catch (const orvant::graph::TripletError& e) {
        set(g.triplet, e);
    } catch (const orvant::http::ResponseTooLargeError& e) {
        set(g.http_too_large, e);
    } catch (const orvant::http::TransportError& e) {
        set(g.transport, e);
    } catch (const orvant::crawl::DecompressionLimit& e) {
        set(g.decompression_limit, e);
    } catch (const orvant::browser::BrowserTimeout& e) {
        set(g.browser_timeout, e);
    } catch (const orvant::browser::BrowserError& e) {
        set(g.browser, e);
    } catch (const orvant::browser::ZyteError& e) {
        set(g.zyte, e);
    } catch (const orvant::transcription::NoTranscriptError& e) {
        set(g.no_transcript, e);
    } catch (const orvant::transcription::TranscriptionError& e) {
        set(g.transcription, e);
    } catch (const sv::AuthenticationError& e) {
        set_http(g.authentication, e);
    } catch (const sv::NotFoundError& e) {
        set_http(g.not_found, e);
    } catch (const sv::HttpResponseError& e) {
        set_http(g.http_response, e);
    } catch (const sv::TimeoutFailure& e) {
        set(g.timeout, e);
    } catch (const sv::ConnectionFailure& e) {
        set(g.request, e);
    } catch (const sv::ResponseDecodeError& e) {
        set(g.decode, e);
    } catch (const sv::ResponseTooLargeError& e) {
        set(g.service_too_large, e);
    } catch (const sv::OperationFailedError& e) {
        set(g.operation_failed, e);
    } catch (const sv::ServiceError& e) {
        set(g.service, e);
    } catch (const orvant::talvir_ocr::MissingMember& e) {
        set(PyExc_KeyError, e);
    } catch (const orvant::talvir_ocr::OcrRequestFailed& e) {
        set(PyExc_ValueError, e);
    }
    // components
    catch (const orvant::parser::KeyError& e) {
        PyErr_SetObject(PyExc_KeyError, py::str(e.what()).ptr());
    } catch (const orvant::parser::ValidationError& e) {
        // The record model's own error, as Element.from_list_dict raises it.
        orvant::model::FieldError field{e.field, e.missing ? "missing" : "string_type",
                                        e.missing ? "Field required" : "Input should be a valid string",
                                        e.missing ? py::object() : orvant::pybind::to_py(e.input)};
        try {
            orvant::model::raise_validation_error(e.model.c_str(), {field});
        } catch (py::error_already_set& raised) {
            raised.restore();
        }
    } catch (const orvant::parser::AttributeError& e) {
        set(PyExc_AttributeError, e);
    } catch (const orvant::parser::TypeError& e) {
        set(PyExc_TypeError, e);
    } catch (const orvant::parser::html::IndexError& e) {
        set(PyExc_IndexError, e);
    } catch (const orvant::parser::html::RecursionError& e) {
        set(PyExc_RecursionError, e);
    } catch (const orvant::chunker::MissingMetadataKey& e) {
        set(PyExc_AttributeError, e);
    } catch (const orvant::chunker::RecordError& e) {
        set(PyExc_ValueError, e);
    }
    // memory
    catch (const std::bad_alloc& e) {
        PyErr_SetString(PyExc_MemoryError, orvant::out_of_memory_message(e).c_str());
    }
}

}  // namespace

ORVANT_BINDINGS(errors, 0) {
    using orvant::pybind::submodule;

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
    g.zyte = add_exception(browser, "ZyteError", {PyExc_RuntimeError});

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

    py::register_exception_translator(&translate);
}
