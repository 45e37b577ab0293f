/*
 * Reads a text file into one buffer, translating line ends in place and checking UTF-8 as it goes.
 * It also notes where each line ends and whether that line is pure ASCII. line_records then slices
 * the buffer into records over any range of lines, which lets callers build records in batches.
 */
#include "loader/txt/txt_loader.h"

#include <cstring>

#include "host/host_rules.h"
#include "utils/file_utils.h"

namespace orvant::loader::txt {

// The message carries only the start position and the reason; the line and the span are kept as
// fields.
Utf8DecodeError::Utf8DecodeError(std::string line, size_t start, size_t end, std::string reason)
    : std::runtime_error("'utf-8' codec can't decode byte at position " + std::to_string(start) + ": " + reason),
      line_(std::move(line)), start_(start), end_(end), reason_(std::move(reason)) {}

TextLines read_text_lines(const std::string& path) {
    TextLines out;
    std::string data = utils::read_file(path);
    // Line ends only shrink (CR LF -> LF), so the translation runs in place.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* e = p + data.size();
    char* w = data.data();
    size_t line_start = 0;
    bool ascii = true;
    // Never returns: it throws with the part of the line written so far plus the raw bytes up to
    // the next CR or LF.
    auto fail = [&](const unsigned char* at, size_t bad, const char* reason) {
        // The offending line: what has been written of it, then the raw rest up to its end.
        std::string line(data.data() + line_start, w);
        // start counts the bytes already written for this line: for "ok\r\nx" followed by two
        // bytes of an unfinished sequence, the line is "x" plus those bytes, with start 1 and end
        // 3.
        size_t start = line.size();
        const unsigned char* q = at;
        while (q < e && *q != '\n' && *q != '\r') ++q;
        line.append(reinterpret_cast<const char*>(at), reinterpret_cast<const char*>(q));
        throw Utf8DecodeError(std::move(line), start, start + bad, reason);
    };
    while (p < e) {
        unsigned char c = *p;
        if (c < 0x80) {
            if (c == '\n' || c == '\r') {
                *w++ = '\n';
                // CR LF consumes two bytes and a lone CR or LF consumes one; each case writes a
                // single LF.
                p += (c == '\r' && p + 1 < e && p[1] == '\n') ? 2 : 1;
                size_t end = static_cast<size_t>(w - data.data());
                out.ends.push_back(end);
                out.ascii.push_back(ascii);
                line_start = end;
                ascii = true;
            } else {
                *w++ = static_cast<char>(c);
                ++p;
            }
            continue;
        }
        size_t bad = 0;
        const char* reason = nullptr;
        // Returns the sequence length, or 0 with bad and reason set.
        size_t n = host::utf8_sequence(std::string_view(reinterpret_cast<const char*>(p), size_t(e - p)), 0, bad, reason);
        if (!n) fail(p, bad, reason);
        ascii = false;
        for (size_t k = 0; k < n; ++k) *w++ = static_cast<char>(p[k]);
        p += n;
    }
    size_t end = static_cast<size_t>(w - data.data());
    // A last line without an end counts only if it has bytes, so an empty file gives no lines.
    if (end > line_start) {
        out.ends.push_back(end);
        out.ascii.push_back(ascii);
    }
    // Drops the bytes freed by shortened line ends.
    data.resize(end);
    out.buffer = std::move(data);
    return out;
}

void line_records(const TextLines& lines, size_t from, size_t to, const model::Metadata& metadata,
                  model::Records& into) {
    // Resizing keeps the existing records, which are overwritten below.
    into.resize(to - from);
    for (size_t i = from; i < to; ++i) {
        model::Record& r = into[i - from];
        r.text = lines.line(i);
        // A reused record that already shares the metadata keeps it without another copy.
        if (!r.metadata.shares_with(metadata)) r.metadata = metadata;
    }
}

model::Records load_records(const std::string& path, const model::Metadata& metadata) {
    TextLines lines = read_text_lines(path);
    model::Records records;
    line_records(lines, 0, lines.size(), metadata, records);
    return records;
}

}  // namespace orvant::loader::txt
