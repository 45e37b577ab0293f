// Recursive character text splitter.
//
// Cuts a text at the first separator of an ordered list that occurs in it, keeps every separator at
// the start of the part that follows it, cuts parts that are still too long again with the
// separators after it (the empty separator cuts between code points), then joins neighbouring
// parts back into pieces of at most `chunk_size` code points, each new piece starting with up to
// `chunk_overlap` code points of parts repeated from the end of the piece before it. Pieces are
// stripped of the host's white space at both ends and dropped when empty, so every piece is an
// exact substring of the input; a part that no separator can shorten forms a longer piece alone.
//
// Lengths are counted in code points of the UTF-8 text (a lone surrogate, kept as its 3-byte
// encoding, is one code point).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::text_splitter {

// Byte range [begin, end) of a piece inside the text it was cut from.
struct Span {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const Span& o) const { return begin == o.begin && end == o.end; }
};

// The separators used when none are given.
std::vector<std::string> default_separators();

class RecursiveCharacterTextSplitter {
public:
    // Throws std::invalid_argument for a size below 1, a negative overlap, or an overlap larger
    // than the size.
    RecursiveCharacterTextSplitter(std::vector<std::string> separators, long long chunk_size,
                                   long long chunk_overlap);

    const std::vector<std::string>& separators() const { return separators_; }
    size_t chunk_size() const { return chunk_size_; }
    size_t chunk_overlap() const { return chunk_overlap_; }

    // Pieces as byte ranges of `text`, in text order.
    std::vector<Span> split_spans(std::string_view text) const;
    // Pieces as strings, in text order.
    std::vector<std::string> split_text(std::string_view text) const;

private:
    struct Part {
        size_t begin;
        size_t end;
        size_t length;  // code points
    };
    void split_recursive(std::string_view text, size_t begin, size_t end, size_t first_separator,
                         std::vector<Span>& out) const;
    void merge(std::string_view text, const std::vector<Part>& parts, std::vector<Span>& out) const;
    void emit(std::string_view text, size_t begin, size_t end, std::vector<Span>& out) const;

    std::vector<std::string> separators_;
    size_t chunk_size_;
    size_t chunk_overlap_;
};

}  // namespace orvant::text_splitter
