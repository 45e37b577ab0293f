// The errors that the readers and components raise on purpose, as types: every core error type
// that the host error table (python/errors_py.cpp) turns into a host exception, which checks at
// compile time that its rows name exactly these, and the few that reach the host by another road.
// Whatever else a reader lets out (std::out_of_range from an index, std::logic_error, ...) is a
// fault of ours. The fuzz targets take exactly these as refusals (utils/fuzz_support.h).
#pragma once

#include <exception>
#include <new>

#include "chunker/chunk_record.h"
#include "host/number_errors.h"
#include "loader/html/flat/html_flat_merger.h"
#include "loader/html/html_walk.h"
#include "loader/html/utils/span_grid.h"
#include "loader/json/json_elements_loader.h"
#include "loader/loader_utils.h"
#include "loader/pdf/adobe_pdf_extract_loader.h"
#include "loader/pdf/azure_ai_document_intelligence_loader.h"
#include "loader/pdf/pdf_loader_utils.h"
#include "loader/pdf/tabula_loader.h"
#include "loader/txt/txt_loader.h"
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
#include "platform/zip_package/zip_package.h"
#include "platform/zyte/zyte_client.h"
#include "utils/csv_reader.h"
#include "utils/file_utils.h"
#include "utils/json.h"

namespace orvant {

template <class... E>
struct ErrorList {};

// Whether `e` is of one of the listed types or derived from one.
template <class... E>
bool is_one_of(ErrorList<E...>, const std::exception& e) {
    return ((dynamic_cast<const E*>(&e) != nullptr) || ...);
}

// The rows of the host error table, less its row for failed allocations (no refusal: a resource
// that ran out).
using HostTableErrors = ErrorList<
    // files
    utils::FileError, pdf::FileUnreadable,
    // readers
    pdf::PasswordRequired, pdf::DamagedFile, pdf::Error, pdf::PageOutOfRange, docx::DocxError, xlsx::XlsxError,
    loader::txt::Utf8DecodeError, loader::UnsupportedFileExtensionError, loader::TableCellError,
    loader::pdf::NotANumber, loader::pdf::MissingMember, loader::pdf::BadIndex, loader::pdf::BadKind,
    loader::pdf::GridTooLarge, loader::pdf::MissingKey, loader::pdf::BadArchive, loader::pdf::ArchiveTooLarge,
    loader::pdf::JsonMemberError, loader::pdf::MemberDecodeError, utils::CsvError,
    loader::json_elements::LinkValueError, loader::json_elements::FileIdTypeError,
    loader::json_elements::SavedRecordsError, loader::html::WalkError,
    loader::html::SpanError,
    // JSON text
    json::TypeError, json::ValueError, json::DepthError,
    // numbers
    host::NanToInteger, host::NumberOverflow,
    // platform layers
    html::QueryError, html::NotAnElement, html::HtmlError, cache_store::StoreError, graph::GraphStoreError,
    graph::ChatError, graph::TripletError, http::ResponseTooLargeError, http::TransportError,
    crawl::DecompressionLimit, crawl::GzipError, browser::BrowserTimeout, browser::BrowserError, zyte::ZyteError,
    transcription::NoTranscriptError, transcription::TranscriptionError, service::AuthenticationError,
    service::NotFoundError, service::HttpResponseError, service::TimeoutFailure, service::ConnectionFailure,
    service::ResponseDecodeError, service::ResponseTooLargeError, service::OperationFailedError,
    service::ServiceError, talvir_ocr::MissingMember, talvir_ocr::OcrRequestFailed, table_render::NotATable,
    // components
    parser::KeyError, parser::ValidationError, parser::AttributeError, parser::TypeError,
    parser::html::IndexError, parser::html::RecursionError, chunker::MissingMetadataKey, chunker::RecordError>;

// Refusals that reach the host by another road: the JSON reader's (json.JSONDecodeError, made by
// the JSON binding with the document and position), the zip layer's (each reader turns it into
// its own), the HTML walks' depth guard and the flat walk's table text budget (causes of a
// WalkError).
using OtherRefusals = ErrorList<json::DecodeError, zip_package::Error, loader::html::TooDeep,
                                loader::html::flat::TableTextTooLarge>;

// Whether `e` is an error raised on purpose. A walk's failure is one when what it wraps is one.
inline bool is_designed_refusal(const std::exception& e) {
    if (const auto* walk = dynamic_cast<const loader::html::WalkError*>(&e); walk && walk->cause()) {
        try {
            std::rethrow_exception(walk->cause());
        } catch (const std::exception& cause) {
            return is_designed_refusal(cause);
        } catch (...) {
            return false;
        }
    }
    return is_one_of(HostTableErrors{}, e) || is_one_of(OtherRefusals{}, e);
}

}  // namespace orvant
