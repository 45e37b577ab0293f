// CSV text read as the host's csv.reader reads a file opened in text mode with universal
// newlines: CR LF and CR become LF first (inside quoted fields too); then fields are split at
// commas, a field may be quoted with '"' (a doubled quote inside stands for one, line breaks stay
// in the field), spaces belong to the field, text after a closing quote joins the field, a quote
// inside an unquoted field is kept, an empty line is an empty row, and input ending inside a
// quoted field keeps what was read. A field longer than the host's field limit (131,072 code
// points) throws CsvError, as the host refuses it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::utils {

inline constexpr size_t kCsvFieldLimit = 131072;

struct CsvError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using CsvRow = std::vector<std::string>;

// The rows of UTF-8 text (already checked by the caller). `max_fields`: the most fields (and empty
// rows) read before std::length_error; it is lowered by what was read, so one budget can serve
// several texts.
std::vector<CsvRow> read_csv(std::string_view text, size_t field_limit = kCsvFieldLimit);
std::vector<CsvRow> read_csv(std::string_view text, size_t field_limit, size_t& max_fields);

}  // namespace orvant::utils
