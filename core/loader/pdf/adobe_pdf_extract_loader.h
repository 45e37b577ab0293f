// The PDF extraction loader's core: the service's result archive turned into one mapping from
// member name to content, members in archive order. Names ending in ".json" (exactly, letter case
// counts) hold the parsed JSON value (bytes decoded as the host's json.loads decodes bytes:
// UTF-8, a byte-order mark skipped, UTF-16 and UTF-32 recognised); ".csv" the rows of the CSV
// text (strict UTF-8, a byte-order mark kept, universal newlines); ".png" the bytes in Base64;
// other members are skipped without being read.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/zip_package/zip_package.h"
#include "value/value.h"

namespace orvant::loader::pdf {

inline constexpr std::string_view adobe_pdf_extract_loader_name = "Adobe PDF Extract Loader";

// Most CSV fields (and empty rows) read from one archive: a few bytes per field would otherwise
// grow many times over as strings.
inline constexpr size_t kMaxCsvFields = 10'000'000;

// Data that is not a zip archive, or an archive damaged beyond reading.
struct BadArchive : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// An archive past a cap of zip_package::Limits or of the CSV fields read; what() is
// "the result archive: " and the cap's text.
struct ArchiveTooLarge : std::length_error {
    explicit ArchiveTooLarge(const std::string& what) : std::length_error("the result archive: " + what) {}
};
// A ".json" member that is not JSON: `text` is its decoded text, `msg` and `pos` (in code points)
// the parser's finding in it.
struct JsonMemberError : std::runtime_error {
    JsonMemberError(const std::string& what, std::string text, std::string msg, size_t pos)
        : std::runtime_error(what), text(std::move(text)), msg(std::move(msg)), pos(pos) {}
    std::string text, msg;
    size_t pos;
};
// A member whose bytes are not text in its encoding. `start` and `end` bound the bad bytes.
struct MemberDecodeError : std::runtime_error {
    MemberDecodeError(std::string encoding, std::string bytes, size_t start, size_t end, std::string reason)
        : std::runtime_error(reason), encoding(std::move(encoding)), bytes(std::move(bytes)), start(start), end(end),
          reason(std::move(reason)) {}
    std::string encoding, bytes;
    size_t start, end;
    std::string reason;
};

// The mapping of the archive `data`. Throws BadArchive, ArchiveTooLarge (past `limits` or
// `max_csv_fields`), JsonMemberError, MemberDecodeError, json::DepthError or utils::CsvError.
Value extract_archive_to_dict(std::string_view data, const zip_package::Limits& limits = {},
                              size_t max_csv_fields = kMaxCsvFields);

// The text of JSON bytes as the host's json.loads(bytes) decodes them (UTF-8 with lone
// surrogates allowed, as "surrogatepass" does).
std::string decode_json_bytes(std::string bytes);

}  // namespace orvant::loader::pdf
