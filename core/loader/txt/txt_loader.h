// Plain-text loading: one element record per line of a UTF-8 file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/record.h"

namespace orvant::loader::txt {

inline constexpr std::string_view expected_extension = "TXT";
inline constexpr std::string_view loader_name = "TXT Loader";

// Bytes that are not strict UTF-8. `line` holds the raw bytes of the offending line (its end
// translated), `start`/`end` the bad bytes' span within it, as the host's decoding error gives.
class Utf8DecodeError : public std::runtime_error {
public:
    Utf8DecodeError(std::string line, size_t start, size_t end, std::string reason);
    const std::string& line() const { return line_; }
    size_t start() const { return start_; }
    size_t end() const { return end_; }
    const std::string& reason() const { return reason_; }

private:
    std::string line_;
    size_t start_, end_;
    std::string reason_;
};

// The lines of a text file, each with its end: CR LF, a lone CR and LF all end a line and all
// come out as one LF; nothing else ends a line. Stored in one buffer to keep a large file cheap.
struct TextLines {
    std::string buffer;          // the file's text with line ends translated
    std::vector<size_t> ends;    // end offset of each line in buffer (line i: ends[i-1]..ends[i])
    std::vector<bool> ascii;     // whether line i is pure ASCII
    size_t size() const { return ends.size(); }
    std::string_view line(size_t i) const {
        size_t b = i ? ends[i - 1] : 0;
        return std::string_view(buffer).substr(b, ends[i] - b);
    }
};

// Reads and checks the whole file. Throws utils::FileError (with errno) when it is no regular
// file or cannot be opened or read, Utf8DecodeError on bytes that are not strict UTF-8.
TextLines read_text_lines(const std::string& path);

// The records of lines [from, to): text = the line, structure "uncategorized", metadata =
// `metadata` (copies sharing its entries).
// `into` is reused: its records are overwritten (or added).
void line_records(const TextLines& lines, size_t from, size_t to, const model::Metadata& metadata,
                  model::Records& into);

// The records of one file (read_text_lines, then line_records).
model::Records load_records(const std::string& path, const model::Metadata& metadata);

}  // namespace orvant::loader::txt
