#include "loader/loader_utils.h"

#include <sys/stat.h>

#include <ctime>

#include "model/metadata_keys.h"

namespace orvant::loader {

namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. Malformed bytes come out one by one as
// themselves (they are never white space, so the blank test stays correct).
char32_t next_code_point(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n == 0) {
        ++i;
        return c;
    }
    if (n < 0 || i + n >= s.size()) {
        ++i;
        return 0xFFFFFFFF;
    }
    char32_t cp = c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n + 1;
    return cp;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The host's quoted form of a text (its repr), for the characters extensions and loader names
// hold in practice: quotes, backslashes and ASCII control characters are escaped.
std::string quoted(std::string_view s) {
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    char q = has_single && !has_double ? '"' : '\'';
    std::string out(1, q);
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == static_cast<unsigned char>(q)) { out += '\\'; out += q; }
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7F) { out += "\\x"; out += hex[c >> 4]; out += hex[c & 15]; }
        else out += static_cast<char>(c);
    }
    out += q;
    return out;
}

}  // namespace

UnsupportedFileExtensionError::UnsupportedFileExtensionError(std::string ext, std::string loader_name)
    : std::runtime_error(unsupported_file_extension_message(ext, loader_name)),
      ext_(std::move(ext)),
      loader_name_(std::move(loader_name)) {}

std::string unsupported_file_extension_message(std::string_view ext, std::string_view loader_name) {
    return "File extension " + quoted(ext) + " is not supported for " + quoted(loader_name);
}

std::string_view file_extension(std::string_view source) {
    size_t dot = source.rfind('.');
    return dot == std::string_view::npos ? source : source.substr(dot + 1);
}

void validate_file_extension(std::string_view source, std::string_view expected_extension,
                             std::string_view loader_name) {
    std::string_view ext = file_extension(source);
    if (ascii_upper(ext) != ascii_upper(expected_extension))
        throw UnsupportedFileExtensionError(std::string(ext), std::string(loader_name));
}

std::string local_datetime_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

std::string recorded_source(std::string_view source) {
    std::string path(source);
    if (path.empty() || path.find('\0') != std::string::npos) return path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Dict create_base_element_metadata(std::string_view source, std::string_view source_type) {
    Dict d;
    d.set(keys::source, Value(recorded_source(source)));
    d.set(keys::source_type, Value(source_type));
    d.set(keys::loaded_datetime, Value(local_datetime_now()));
    return d;
}

std::string metadata_source(const Dict& options, std::string_view source) {
    const Value* original = options.find("original_source");
    if (original && original->truthy()) {
        if (!original->is_str()) throw std::invalid_argument("original_source must be a string");
        return original->as_str();
    }
    return std::string(source);
}

bool is_blank(std::string_view text) {
    for (size_t i = 0; i < text.size();)
        if (!is_space(next_code_point(text, i))) return false;
    return true;
}

namespace {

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
        if (last < 0) continue;
        out.emplace_back(row.begin(), row.begin() + last + 1);
        width = std::max(width, out.back().size());
    }
    for (Row& row : out) row.resize(width);
    return out;
}

Value trim_table_empty_cells(const Value& table) {
    std::vector<Value> out;
    size_t width = 0;
    for (const Value& row : table.items()) {
        if (!row.is_sequence()) throw std::invalid_argument(std::string("a table row must be a list, not ") + row.type_name());
        const std::vector<Value>& cells = row.items();
        ptrdiff_t last = last_non_blank(cells, [](const Value& c) {
            if (!c.is_str()) throw std::invalid_argument(std::string("a table cell must be a string, not ") + c.type_name());
            return is_blank(c.as_str());
        });
        if (last < 0) continue;
        out.emplace_back(std::vector<Value>(cells.begin(), cells.begin() + last + 1));
        width = std::max(width, out.back().items().size());
    }
    for (Value& row : out) row.items().resize(width, Value(""));
    return Value(std::move(out));
}

}  // namespace orvant::loader
