// The text of a flat record that holds a list (or a long text), while the walk builds it.
//
// A list writes each item's further lines indented by the width of the item's marker, and a list
// nested in list items is indented again at every level above it. Writing those spaces level by
// level would copy the whole text at every level (depth times the text), as would joining a long
// text into each of many nested links or paragraphs. Here the text stays in
// pieces, each with the number of spaces that follow every line feed inside it, counted from a
// base the whole text shares: indenting the whole text is one addition to the base, joining two
// texts moves the pieces of the smaller one, and the spaces are written once, when the record's
// text is made (`str`).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace orvant::loader::html::flat {

class FlatText {
public:
    FlatText() = default;
    explicit FlatText(std::string s, size_t width = 0) { append(std::move(s), width); }

    bool empty() const { return pieces_.empty(); }
    size_t pieces() const { return pieces_.size(); }

    // Every line feed written so far is followed by `width` more spaces.
    void indent(size_t width) { base_ += static_cast<long>(width); }
    // Adds `s` at the end, each of its line feeds followed by `width` spaces (and by those of
    // later calls to `indent`).
    void append(std::string s, size_t width = 0);
    // Adds `s` at the start, its line feeds followed only by the spaces of later calls to `indent`.
    void prepend(std::string s);
    // Adds `t` at the end, its line feeds indented as in `t`; `t` is left empty.
    void append(FlatText&& t);
    // Removes white space (as str.strip() does) at the end / the start of the whole text.
    void rstrip();
    void lstrip();
    // Whether the whole text is exactly `s`, a single line feed or a text without one.
    bool is(std::string_view s) const;
    // The text, every line feed followed by its spaces.
    std::string str() const;

private:
    struct Piece {
        std::string s;
        size_t from = 0;    // bytes before `from` are stripped away
        size_t breaks = 0;  // line feeds in the kept bytes
        long level = 0;     // spaces after each line feed: level + base_
        std::string_view view() const { return std::string_view(s).substr(from); }
    };
    static Piece piece(std::string s, long level);
    void push_back(Piece p);
    void push_front(Piece p);

    std::deque<Piece> pieces_;
    long base_ = 0;
};

// A record's text while it is in pieces: empty, or one FlatText that copies with the record.
struct PendingText {
    std::unique_ptr<FlatText> text;

    PendingText() = default;
    PendingText(PendingText&&) noexcept = default;
    PendingText& operator=(PendingText&&) noexcept = default;
    PendingText(const PendingText& o) : text(o.text ? std::make_unique<FlatText>(*o.text) : nullptr) {}
    PendingText& operator=(const PendingText& o) {
        if (this != &o) text = o.text ? std::make_unique<FlatText>(*o.text) : nullptr;
        return *this;
    }
    explicit operator bool() const { return text != nullptr; }
};

}  // namespace orvant::loader::html::flat
