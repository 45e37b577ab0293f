#include "loader/html/flat/html_flat_text.h"

#include <algorithm>

#include "host/host_rules.h"

namespace orvant::loader::html::flat {

namespace {

// Pieces up to this size are joined to a neighbour whatever its size: markers, separators and
// short item texts end up in few pieces.
constexpr size_t small_piece = 64;

size_t line_feeds(std::string_view s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

FlatText::Piece FlatText::piece(std::string s, long level) {
    Piece p;
    p.breaks = line_feeds(s);
    p.s = std::move(s);
    p.level = level;
    return p;
}

// Two pieces can be one when at most one of them has line feeds, or both indent them alike.
// Joining copies the bytes of the smaller one (or of a small one), so a byte is copied a few
// times at most however often texts are joined.
void FlatText::push_back(Piece p) {
    const size_t n = p.view().size();
    if (!n) return;
    if (!pieces_.empty()) {
        Piece& b = pieces_.back();
        if ((b.breaks == 0 || p.breaks == 0 || b.level == p.level) && (n <= small_piece || n <= b.view().size())) {
            if (b.breaks == 0) b.level = p.level;
            b.s.append(p.view());
            b.breaks += p.breaks;
            return;
        }
    }
    pieces_.push_back(std::move(p));
}

void FlatText::push_front(Piece p) {
    if (p.view().empty()) return;
    if (!pieces_.empty()) {
        Piece& f = pieces_.front();
        if ((f.breaks == 0 || p.breaks == 0 || f.level == p.level) && f.view().size() <= small_piece) {
            if (p.breaks == 0) p.level = f.level;
            p.s.append(f.view());
            p.breaks += f.breaks;
            f = std::move(p);
            return;
        }
    }
    pieces_.push_front(std::move(p));
}

void FlatText::append(std::string s, size_t width) { push_back(piece(std::move(s), long(width) - base_)); }

void FlatText::prepend(std::string s) { push_front(piece(std::move(s), -base_)); }

void FlatText::append(FlatText&& t) {
    if (t.pieces_.empty()) return;
    if (pieces_.size() < t.pieces_.size()) {
        // the fewer pieces move: this text goes in front of t's, and t's pieces become this text's
        for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) {
            it->level += base_ - t.base_;
            t.push_front(std::move(*it));
        }
        pieces_.swap(t.pieces_);
        base_ = t.base_;
    } else {
        for (Piece& p : t.pieces_) {
            p.level += t.base_ - base_;
            push_back(std::move(p));
        }
    }
    t.pieces_.clear();
    t.base_ = 0;
}

// A piece's written form is its bytes with spaces after each line feed, all white space: so the
// white space at an end of the whole text is that of the end pieces' bytes, piece by piece.
void FlatText::rstrip() {
    while (!pieces_.empty()) {
        Piece& b = pieces_.back();
        const std::string_view v = b.view();
        const std::string_view kept = host::rstrip(v);
        if (kept.empty()) {
            pieces_.pop_back();
            continue;
        }
        if (kept.size() < v.size()) {
            b.breaks -= line_feeds(v.substr(kept.size()));
            b.s.resize(b.from + kept.size());
        }
        return;
    }
}

void FlatText::lstrip() {
    while (!pieces_.empty()) {
        Piece& f = pieces_.front();
        const std::string_view v = f.view();
        const std::string_view kept = host::lstrip(v);
        if (kept.empty()) {
            pieces_.pop_front();
            continue;
        }
        const size_t cut = v.size() - kept.size();
        f.breaks -= line_feeds(v.substr(0, cut));
        f.from += cut;
        return;
    }
}

bool FlatText::is(std::string_view s) const {
    size_t n = 0;
    for (const Piece& p : pieces_) {
        const long spaces = std::max(0L, p.level + base_);
        n += p.view().size() + p.breaks * size_t(spaces);
        if (n > s.size()) return false;
    }
    return n == s.size() && str() == s;
}

std::string FlatText::str() const {
    size_t n = 0;
    for (const Piece& p : pieces_) n += p.view().size() + p.breaks * size_t(std::max(0L, p.level + base_));
    std::string out;
    out.reserve(n);
    for (const Piece& p : pieces_) {
        const std::string_view v = p.view();
        const size_t spaces = size_t(std::max(0L, p.level + base_));
        if (!p.breaks || !spaces) {
            out.append(v);
            continue;
        }
        size_t from = 0;
        for (size_t at = v.find('\n'); at != std::string_view::npos; at = v.find('\n', from)) {
            out.append(v.substr(from, at + 1 - from));
            out.append(spaces, ' ');
            from = at + 1;
        }
        out.append(v.substr(from));
    }
    return out;
}

}  // namespace orvant::loader::html::flat
