#include "platform/text_splitter/recursive_character_text_splitter.h"

#include <string>

#include "host/host_rules.h"

namespace orvant::text_splitter {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t code_points(std::string_view text, size_t begin, size_t end) {
    return host::length(text.substr(begin, end - begin));
}

}  // namespace

std::vector<std::string> default_separators() { return {"\n\n", "\n", " ", ""}; }

RecursiveCharacterTextSplitter::RecursiveCharacterTextSplitter(std::vector<std::string> separators,
                                                               long long chunk_size,
                                                               long long chunk_overlap)
    : separators_(separators.empty() ? default_separators() : std::move(separators)) {
    if (chunk_size <= 0)
        throw std::invalid_argument("chunk_size must be > 0, got " + std::to_string(chunk_size));
    if (chunk_overlap < 0)
        throw std::invalid_argument("chunk_overlap must be >= 0, got " + std::to_string(chunk_overlap));
    if (chunk_overlap > chunk_size)
        throw std::invalid_argument("Got a larger chunk overlap (" + std::to_string(chunk_overlap) +
                                    ") than chunk size (" + std::to_string(chunk_size) +
                                    "), should be smaller.");
    chunk_size_ = static_cast<size_t>(chunk_size);
    chunk_overlap_ = static_cast<size_t>(chunk_overlap);
}

std::vector<Span> RecursiveCharacterTextSplitter::split_spans(std::string_view text) const {
    std::vector<Span> out;
    split_recursive(text, 0, text.size(), 0, out);
    return out;
}

std::vector<std::string> RecursiveCharacterTextSplitter::split_text(std::string_view text) const {
    std::vector<std::string> pieces;
    for (const Span& s : split_spans(text)) pieces.emplace_back(text.substr(s.begin, s.end - s.begin));
    return pieces;
}

// Strips the range to its non-white-space core and records it when something is left.
void RecursiveCharacterTextSplitter::emit(std::string_view text, size_t begin, size_t end,
                                          std::vector<Span>& out) const {
    std::string_view core = host::strip(text.substr(begin, end - begin));
    if (core.empty()) return;
    size_t b = static_cast<size_t>(core.data() - text.data());
    out.push_back({b, b + core.size()});
}

// Splits [begin, end) of `text`; spans stay absolute offsets into `text`.
void RecursiveCharacterTextSplitter::split_recursive(std::string_view text, size_t begin, size_t end,
                                                     size_t first_separator,
                                                     std::vector<Span>& out) const {
    std::string_view part = text.substr(begin, end - begin);
    // The separator: the first listed one that occurs in the part, or the empty one. When none
    // occurs and the list holds no empty separator, the last one, which then cuts nothing.
    const std::string* separator = &separators_.back();
    size_t next = separators_.size();  // index of the separators left for longer parts
    for (size_t i = first_separator; i < separators_.size(); ++i) {
        const std::string& s = separators_[i];
        if (s.empty()) {
            separator = &s;
            break;
        }
        if (part.find(s) != std::string_view::npos) {
            separator = &s;
            next = i + 1;
            break;
        }
    }

    // Cut before every occurrence (left to right, not overlapping); the separator stays at the
    // start of the part after the cut. The empty separator cuts between code points.
    std::vector<Part> parts;
    auto add = [&](size_t b, size_t e) {
        if (e > b) parts.push_back({b, e, code_points(text, b, e)});
    };
    if (separator->empty()) {
        size_t b = begin;
        for (size_t i = begin + 1; i <= end; ++i) {
            if (i == end || !is_continuation(static_cast<unsigned char>(text[i]))) {
                add(b, i);
                b = i;
            }
        }
    } else {
        size_t b = begin;
        size_t pos = part.find(*separator);
        while (pos != std::string_view::npos) {
            add(b, begin + pos);
            b = begin + pos;
            pos = part.find(*separator, pos + separator->size());
        }
        add(b, end);
    }

    // Parts shorter than the size are joined into pieces; longer ones are cut again with the
    // separators that follow, or kept whole when none follow.
    std::vector<Part> good;
    for (const Part& p : parts) {
        if (p.length < chunk_size_) {
            good.push_back(p);
            continue;
        }
        if (!good.empty()) {
            merge(text, good, out);
            good.clear();
        }
        if (next >= separators_.size())
            emit(text, p.begin, p.end, out);
        else
            split_recursive(text, p.begin, p.end, next, out);
    }
    if (!good.empty()) merge(text, good, out);
}

void RecursiveCharacterTextSplitter::merge(std::string_view text, const std::vector<Part>& parts,
                                           std::vector<Span>& out) const {
    size_t first = 0;  // parts[first, i) make the current piece
    size_t total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        size_t len = parts[i].length;
        if (total + len > chunk_size_ && i > first) {
            emit(text, parts[first].begin, parts[i - 1].end, out);
            while (total > chunk_overlap_ || (total + len > chunk_size_ && total > 0)) {
                total -= parts[first].length;
                ++first;
            }
        }
        total += len;
    }
    if (first < parts.size()) emit(text, parts[first].begin, parts.back().end, out);
}

}  // namespace orvant::text_splitter
