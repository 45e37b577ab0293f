// Helpers every loader shares: the file-extension guard, the base metadata of one source and
// the trimming of blank table cells. C++ loaders call these directly; the Python helpers of
// orvant.loader.loader_utils are thin wrappers over them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace orvant::loader {

// A source whose extension the loader does not accept. The extension is kept as the guard found
// it (not upper-cased). At the Python boundary this becomes
// orvant.loader.exception.UnsupportedFileExtensionError(ext, loader_name).
class UnsupportedFileExtensionError : public std::runtime_error {
public:
    UnsupportedFileExtensionError(std::string ext, std::string loader_name);
    const std::string& ext() const { return ext_; }
    const std::string& loader_name() const { return loader_name_; }
    const char* message() const { return what(); }

private:
    std::string ext_;
    std::string loader_name_;
};

// "File extension 'pdf' is not supported for 'TXT Loader'": both values in the host's quoted form.
std::string unsupported_file_extension_message(std::string_view ext, std::string_view loader_name);

// The text after the last "." of the source (directories and URL queries included); the whole
// source when it has no ".".
std::string_view file_extension(std::string_view source);

// Throws UnsupportedFileExtensionError unless the source's extension equals expected_extension
// in any letter case. Looks at nothing but the text: the file need not exist.
void validate_file_extension(std::string_view source, std::string_view expected_extension,
                             std::string_view loader_name);

// The source a record names: the base name when `source` is an existing regular file (links
// followed), else `source` unchanged. Never fails.
std::string recorded_source(std::string_view source);

// Base metadata of one load: a Dict with exactly "source", "source_type" and "loaded_datetime".
Dict create_base_element_metadata(std::string_view source, std::string_view source_type);

// The value a loader records as its source: the option `original_source` when it is present and
// truthy, else `source`. Throws std::invalid_argument when that option is truthy but not text.
std::string metadata_source(const Dict& options, std::string_view source);

// True when the text is empty or holds only white space (the host's white-space set).
bool is_blank(std::string_view text);

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

// Cuts blank cells off the end of every row, drops rows left empty and pads the others with ""
// to the longest row. The input is not changed.
Table trim_table_empty_cells(const Table& table);

// A table row that is not a list, or a tested cell that is not text (TypeError for the host).
struct TableCellError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The same over rows of any values (the Python helper's form): cells are copied as they are;
// only the cells from a row's end back to its last non-blank cell are tested, and one of those
// that is not text throws TableCellError. Rows must be lists or tuples.
Value trim_table_empty_cells(const Value& table);

}  // namespace orvant::loader
