/*
 * Implements the helpers shared by the loaders. The extension guard builds its error text through
 * unsupported_file_extension_message. Base metadata joins recorded_source with the host's local
 * time. Both table trimmers share one backward scan for the last non-blank cell. Only
 * recorded_source touches the file system, through stat.
 */
#include "loader/loader_utils.h"

#include <sys/stat.h>


#include "host/host_rules.h"
#include "model/metadata_keys.h"

namespace orvant::loader {

// The base class is constructed before the members, so the message is built from ext and
// loader_name before they are moved into ext_ and loader_name_.
UnsupportedFileExtensionError::UnsupportedFileExtensionError(std::string ext, std::string loader_name)
    : std::runtime_error(unsupported_file_extension_message(ext, loader_name)),
      ext_(std::move(ext)),
      loader_name_(std::move(loader_name)) {}

std::string unsupported_file_extension_message(std::string_view ext, std::string_view loader_name) {
    return "File extension " + host::repr_str(ext) + " is not supported for " + host::repr_str(loader_name);
}

std::string_view file_extension(std::string_view source) {
    // "archive.tar.gz" gives "gz"; any "/" after the last dot stays in the result.
    size_t dot = source.rfind('.');
    return dot == std::string_view::npos ? source : source.substr(dot + 1);
}

void validate_file_extension(std::string_view source, std::string_view expected_extension,
                             std::string_view loader_name) {
    std::string_view ext = file_extension(source);
    // Both sides are upper-cased by the host's rule, so "Pdf" matches "PDF".
    if (host::upper(ext) != host::upper(expected_extension))
        throw UnsupportedFileExtensionError(std::string(ext), std::string(loader_name));
}

std::string recorded_source(std::string_view source) {
    std::string path(source);
    // A path with an embedded NUL is returned as is, since c_str() would end at the NUL and stat
    // would test a different path.
    if (path.empty() || path.find('\0') != std::string::npos) return path;
    struct stat st {};
    // stat follows links. Missing paths, directories and any other non-regular file keep the full
    // text.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
    // Only "/" is taken as a separator.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Dict create_base_element_metadata(std::string_view source, std::string_view source_type) {
    Dict d;
    d.set(keys::source, Value(recorded_source(source)));
    d.set(keys::source_type, Value(source_type));
    d.set(keys::loaded_datetime, Value(host::local_now()));
    return d;
}

std::string metadata_source(const Dict& options, std::string_view source) {
    const Value* original = options.find("original_source");
    // An empty string is falsy and falls back to source. A truthy value that is not a string
    // throws.
    if (original && original->truthy()) {
        if (!original->is_str()) throw std::invalid_argument("original_source must be a string");
        return original->as_str();
    }
    return std::string(source);
}

bool is_blank(std::string_view text) { return text.empty() || host::is_space_text(text); }

namespace {

// Index of the last cell that blank() rejects, or -1. It is signed so the loop can run below zero
// on empty rows.
template <class Cells, class Blank>
ptrdiff_t last_non_blank(const Cells& row, Blank blank) {
    for (ptrdiff_t i = static_cast<ptrdiff_t>(row.size()) - 1; i >= 0; --i)
        if (!blank(row[i])) return i;
    return -1;
}

}  // namespace

Table trim_table_empty_cells(const Table& table) {
    Table out;
    size_t width = 0;
    for (const Row& row : table) {
        ptrdiff_t last = last_non_blank(row, [](const std::string& c) { return is_blank(c); });
        // A row with no non-blank cell, including an empty row, is left out entirely.
        if (last < 0) continue;
        out.emplace_back(row.begin(), row.begin() + last + 1);
        width = std::max(width, out.back().size());
    }
    // Pads every kept row with empty strings up to the widest kept row.
    for (Row& row : out) row.resize(width);
    return out;
}

Value trim_table_empty_cells(const Value& table) {
    std::vector<Value> out;
    size_t width = 0;
    for (const Value& row : table.items()) {
        if (!row.is_sequence()) throw TableCellError(std::string("a table row must be a list, not ") + row.type_name());
        const std::vector<Value>& cells = row.items();
        // The predicate also checks types. Only the cells scanned from the end up to the first
        // non-blank one are tested, so earlier non-text cells pass through untouched.
        ptrdiff_t last = last_non_blank(cells, [](const Value& c) {
            if (!c.is_str()) throw TableCellError(std::string("a table cell must be a string, not ") + c.type_name());
            return is_blank(c.as_str());
        });
        if (last < 0) continue;
        out.emplace_back(std::vector<Value>(cells.begin(), cells.begin() + last + 1));
        width = std::max(width, out.back().items().size());
    }
    // Pads with Value(""), matching the string form's padding.
    for (Value& row : out) row.items().resize(width, Value(""));
    return Value(std::move(out));
}

}  // namespace orvant::loader
