#include "chunker/structured_element/structured_element_chunker.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "host/host_rules.h"
#include "model/element_constants.h"
#include "model/metadata_keys.h"

namespace orvant::chunker {

namespace {

// The lines of a text by content, to find a mark line again in time linear in the text.
class LineIndex {
public:
    explicit LineIndex(std::string_view text) : text_(text) {
        for (size_t start = 0;;) {
            const size_t end = std::min(text.find('\n', start), text.size());
            starts_.push_back(start);
            lines_[text.substr(start, end - start)].push_back(start);
            if (end == text.size()) break;
            start = end + 1;
        }
    }

    // The offsets, in order, of the lines that are the mark's line (`whole`) or begin with it (the
    // last line of a piece only: one such mark per piece). Valid until the next call.
    // Where each line begins, in order.
    const std::vector<size_t>& starts() const { return starts_; }

    const std::vector<size_t>& occurrences(const HeadingMark& m) {
        if (m.whole) {
            auto it = lines_.find(m.line);
            return it == lines_.end() ? none_ : it->second;
        }
        prefixed_.clear();
        for (size_t start : starts_)
            if (text_.substr(start, m.line.size()) == m.line) prefixed_.push_back(start);
        return prefixed_;
    }

private:
    std::string_view text_;
    std::vector<size_t> starts_;
    std::unordered_map<std::string_view, std::vector<size_t>> lines_;
    std::vector<size_t> prefixed_;
    const std::vector<size_t> none_;
};

constexpr std::array<std::string_view, 4> kNonText = {structure::table, structure::audio, structure::image,
                                                      structure::video};
constexpr int kLevels = 7;  // title, heading 1 .. heading 6

bool is_non_text(const std::string& s) {
    return std::find(kNonText.begin(), kNonText.end(), s) != kNonText.end();
}

// Number of "#" marks for a structure, 0 for text that is not a title or heading.
size_t mark_count(const std::string& s) {
    if (s == structure::title) return 1;
    for (size_t p = 0; p < std::size(structure::heading); ++p)
        if (s == structure::heading[p]) return p + 1;
    return 0;
}

// The level of a line that looks like a mark (1 to 7 "#" and a space, a tab or the line's end), -1
// for any other line.
int shaped_level(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[n] == '#') ++n;
    if (n == 0 || n > size_t(kLevels)) return -1;
    if (n < line.size() && line[n] != ' ' && line[n] != '\t') return -1;
    return static_cast<int>(n) - 1;
}

std::string_view context_key(int level) { return level == 0 ? keys::title : keys::heading_level[level]; }

// What the chunk flow no longer reads of an element is freed as soon as the pieces have passed it.
void release(Record& element) {
    std::string().swap(element.text);
    element.metadata = Metadata();
}

// Adds to a piece's marks the piece's lines that look like marks without being one, all in order;
// `starts` are where the piece's lines begin.
void add_look_alikes(std::string_view piece, const std::vector<size_t>& starts, std::vector<HeadingMark>& marks) {
    std::vector<HeadingMark> all;
    size_t next = 0;  // the next mark
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t start = starts[i];
        const size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : piece.size();
        while (next < marks.size() && marks[next].offset < start) all.push_back(std::move(marks[next++]));
        const bool mark = next < marks.size() && marks[next].offset == start;
        const int level = mark ? -1 : shaped_level(piece.substr(start, end - start));
        if (level >= 0) {
            HeadingMark m{start, level, std::string(piece.substr(start, end - start)), end < piece.size()};
            m.text_only = true;
            all.push_back(std::move(m));
        }
    }
    while (next < marks.size()) all.push_back(std::move(marks[next++]));
    marks.swap(all);
}

// Text chunks of one run of text elements; the run's elements are released as the pieces pass them.
void chunk_run(const StructuredChunkerSettings& settings, std::span<Record> run, const Metadata& base,
               const ChunkEnricher& enricher, int run_id, Records& chunks, std::vector<int>& run_of,
               std::vector<std::vector<HeadingMark>>& marks) {
    if (run.empty()) return;
    std::vector<size_t> starts;
    std::string text = marked_text(run, &starts);
    std::vector<text_splitter::Span> spans = settings.splitter.native
                                                 ? settings.splitter.native->split_spans(text)
                                                 : locate_pieces(text, settings.splitter.foreign(text));
    size_t first = 0, last = 0;  // the window of the previous piece; it never moves back
    size_t released = 0;
    for (const auto& span : spans) {
        auto element_at = [&](size_t offset) {
            return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
        };
        first = std::max(first, element_at(span.begin));
        last = std::max(last, element_at(span.end > span.begin ? span.end - 1 : span.begin));
        Record chunk{text.substr(span.begin, span.end - span.begin), std::string(structure::uncategorized_text), base};
        chunks.push_back(enricher(std::move(chunk), Sources(run.subspan(first, last - first + 1))));
        run_of.push_back(run_id);
        // The marks written for the elements whose part starts inside the piece, when the piece
        // holds the whole mark.
        std::vector<HeadingMark>& in_piece = marks.emplace_back();
        std::optional<LineIndex> index;  // the piece's lines, made for its first mark
        for (size_t e = std::lower_bound(starts.begin(), starts.end(), span.begin) - starts.begin();
             e < run.size() && starts[e] < span.end; ++e) {
            size_t n = mark_count(run[e].structure);
            if (!n || starts[e] + n + 1 > span.end) continue;
            const size_t line_end = std::min(text.find('\n', starts[e]), span.end);
            HeadingMark mark{starts[e] - span.begin, static_cast<int>(n) - 1,
                             text.substr(starts[e], line_end - starts[e]), line_end < span.end};
            if (!index) index.emplace(std::string_view(text).substr(span.begin, span.end - span.begin));
            const std::vector<size_t>& alike = index->occurrences(mark);
            mark.nth = size_t(std::lower_bound(alike.begin(), alike.end(), mark.offset) - alike.begin());
            in_piece.push_back(std::move(mark));
        }
        if (!in_piece.empty())
            add_look_alikes(std::string_view(text).substr(span.begin, span.end - span.begin), index->starts(), in_piece);
        for (; released < first; ++released) release(run[released]);
    }
    for (; released < run.size(); ++released) release(run[released]);
}

void chunk_table(const StructuredChunkerSettings& settings, const Record& table, const Metadata& base,
                 const ChunkEnricher& enricher, Records& chunks, std::vector<int>& run_of,
                 std::vector<std::vector<HeadingMark>>& marks) {
    Records pieces = settings.table_chunker(table);
    if (pieces.empty()) return;
    const Value* first_id = pieces.front().metadata.find(keys::id(keys::file_id));
    Value table_id = first_id ? *first_id : Value();
    for (size_t i = 0; i < pieces.size(); ++i) {
        Record& piece = pieces[i];
        piece.metadata = i == 0 ? table.metadata : base;
        piece.metadata.set(keys::id(keys::table_id), table_id);
        chunks.push_back(enricher(std::move(piece), Sources(&table, 1)));
        run_of.push_back(-1);
        marks.emplace_back();
    }
}

}  // namespace

std::span<const std::string_view> non_text_structures() { return kNonText; }

std::string marked_text(Sources elements, std::vector<size_t>* starts) {
    size_t size = 0;
    for (const Record& e : elements) size += e.text.size() + 8;
    std::string out;
    out.reserve(size);
    if (starts) starts->reserve(elements.size());
    for (const Record& e : elements) {
        if (starts) starts->push_back(out.size());
        size_t marks = mark_count(e.structure);
        if (marks) {
            out.append(marks, '#');
            out += ' ';
            out += e.text;
            out += '\n';
        } else {
            out += e.text;
            out += "\n\n";
        }
    }
    return out;
}

std::string file_id_of(const Records& elements) {
    std::vector<std::string_view> texts;
    texts.reserve(elements.size());
    for (const Record& e : elements) texts.push_back(e.text);
    return sha256_hex(texts, "\n");
}

std::vector<text_splitter::Span> locate_pieces(std::string_view text, const std::vector<std::string>& pieces) {
    std::vector<text_splitter::Span> spans;
    spans.reserve(pieces.size());
    for (const std::string& piece : pieces) {
        size_t pos;
        if (spans.empty()) {
            pos = text.find(piece);
        } else {
            pos = text.find(piece, spans.back().begin + 1);
            if (pos == std::string_view::npos) pos = text.find(piece, spans.back().begin);
        }
        if (pos == std::string_view::npos)
            throw std::invalid_argument("Chunk " + host::repr_str(piece) + " not found in the provided elements.");
        spans.push_back({pos, pos + piece.size()});
    }
    return spans;
}

// Whether `text` still holds the mark of `level` at `offset` (a custom enricher may have changed it).
bool mark_at(std::string_view text, const HeadingMark& m) {
    const size_t n = static_cast<size_t>(m.level) + 1;
    if (m.level < 0 || m.level >= kLevels || m.offset + n + 1 > text.size()) return false;
    for (size_t k = 0; k < n; ++k)
        if (text[m.offset + k] != '#') return false;
    return text[m.offset + n] == ' ' && (m.offset == 0 || text[m.offset - 1] == '\n');
}

// Where the mark `m` stands in `text` (whose lines `lines` holds), at or after `from`: the same
// occurrence of its line as in the piece as cut, or (its line not known) its own offset when the
// mark is still there.
std::optional<size_t> find_mark(std::string_view text, LineIndex& lines, const HeadingMark& m, size_t from) {
    if (m.line.empty()) {
        if (m.offset >= from && mark_at(text, m)) return m.offset;
        return std::nullopt;
    }
    const std::vector<size_t>& alike = lines.occurrences(m);
    if (m.nth >= alike.size() || alike[m.nth] < from) return std::nullopt;
    return alike[m.nth];
}

namespace {

// A line's text past its marks, for comparing mark lines an enricher may have rewritten: ASCII
// letters in lower case, runs of spaces and tabs as one space, none at either end.
std::string folded(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && line[i] == '#') ++i;
    std::string out;
    out.reserve(line.size() - i);
    bool space = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

// Where each mark of `marks` stands in `text` (none: not found), the mark lines as an enricher
// left them matched in order to the lines of the piece as cut that looked like marks (see the
// header). Empty when the matching would cost more than a set budget.
constexpr size_t kMatchBudget = size_t(1) << 20;  // pairs of lines compared

std::vector<std::optional<size_t>> matched_marks(std::string_view text, const std::vector<HeadingMark>& marks) {
    struct Line {
        size_t offset;
        int level;
        std::string folded;
    };
    std::vector<Line> lines;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        const int level = shaped_level(line);
        if (level >= 0) lines.push_back({start, level, folded(line)});
        if (end == text.size()) break;
        start = end + 1;
    }
    const size_t s = marks.size(), c = lines.size();
    if (s * c > kMatchBudget) return {};
    std::vector<std::string> was(s);
    for (size_t i = 0; i < s; ++i) was[i] = folded(marks[i].line);
    // 3 for lines alike but for case and spacing (a line cut short: the start of one), 1 for other
    // lines of the same level, none across levels.
    auto score = [&](size_t i, size_t j) -> int {
        if (marks[i].level != lines[j].level) return -1;
        const std::string& a = was[i];
        const std::string& b = lines[j].folded;
        const bool alike = marks[i].whole ? a == b : b.compare(0, a.size(), a) == 0;
        return alike ? 3 : 1;
    };
    std::vector<int> best((s + 1) * (c + 1), 0);
    auto at = [&](size_t i, size_t j) -> int& { return best[i * (c + 1) + j]; };
    for (size_t i = 1; i <= s; ++i)
        for (size_t j = 1; j <= c; ++j) {
            int v = std::max(at(i - 1, j), at(i, j - 1));
            const int m = score(i - 1, j - 1);
            if (m > 0) v = std::max(v, at(i - 1, j - 1) + m);
            at(i, j) = v;
        }
    std::vector<std::optional<size_t>> out(s);
    for (size_t i = s, j = c; i > 0 && j > 0;) {
        const int m = score(i - 1, j - 1);
        if (m > 0 && at(i, j) == at(i - 1, j - 1) + m) {
            out[i - 1] = lines[j - 1].offset;
            --i;
            --j;
        } else if (at(i, j) == at(i - 1, j)) {
            --i;
        } else {
            --j;
        }
    }
    return out;
}

}  // namespace

void add_heading_context(Records& chunks, const std::vector<int>& run_of,
                         const std::vector<std::vector<HeadingMark>>& marks, bool include_prefix) {
    std::array<std::optional<std::string>, kLevels> context;
    for (size_t i = 0; i < chunks.size(); ++i) {
        Record& chunk = chunks[i];
        std::array<bool, kLevels> marked{};
        if (i < marks.size() && !marks[i].empty()) {
            const std::vector<HeadingMark>& piece = marks[i];
            std::string_view from = chunk.text;
            // Each mark where it stands now, and whether its line is the line as written.
            std::vector<std::optional<size_t>> found(piece.size());
            std::vector<bool> as_written(piece.size(), true);
            LineIndex lines(from);
            bool all = true, known = true;
            for (size_t done = 0, k = 0; k < piece.size(); ++k) {
                const HeadingMark& m = piece[k];
                if (m.text_only || m.level < 0 || m.level >= kLevels) continue;
                known = known && !m.line.empty();
                found[k] = find_mark(from, lines, m, done);
                if (!found[k]) {
                    all = false;
                    continue;
                }
                done = *found[k] + static_cast<size_t>(m.level) + 2;
            }
            if (!all && known) {
                // The enricher rewrote mark lines: placed again by matching.
                std::vector<std::optional<size_t>> matched = matched_marks(from, piece);
                if (!matched.empty()) {
                    found = std::move(matched);
                    for (size_t k = 0; k < piece.size(); ++k)
                        if (found[k]) {
                            const HeadingMark& m = piece[k];
                            as_written[k] = m.whole ? from.substr(*found[k]).starts_with(m.line + '\n') ||
                                                          from.substr(*found[k]) == m.line
                                                    : from.substr(*found[k]).starts_with(m.line);
                        }
                }
            }
            std::string text;
            text.reserve(from.size());
            size_t done = 0;
            for (size_t k = 0; k < piece.size(); ++k) {
                const HeadingMark& m = piece[k];
                if (m.text_only || m.level < 0 || m.level >= kLevels || !found[k] || *found[k] < done) continue;
                const size_t marks_end = *found[k] + static_cast<size_t>(m.level) + 1;
                size_t body = std::min(marks_end + 1, from.size());
                if (!as_written[k]) {  // rewritten: whatever spacing the enricher put after the marks
                    body = marks_end;
                    while (body < from.size() && (from[body] == ' ' || from[body] == '\t')) ++body;
                }
                const size_t end = std::min(from.find('\n', body), from.size());
                marked[m.level] = true;
                context[m.level] = std::string(from.substr(body, end - body));
                for (int deeper = m.level + 1; deeper < kLevels; ++deeper) context[deeper].reset();
                text.append(from.substr(done, *found[k] - done));
                done = body;
            }
            if (done) {
                text.append(from.substr(done));
                chunk.text = std::move(text);
            }
        }

        // A cut that left a sentence mark at the start of a text chunk gives it back to the text
        // chunk before it, when both come from the same run.
        if (i > 0 && run_of[i] >= 0 && run_of[i - 1] == run_of[i] && chunk.text.size() >= 2 &&
            chunk.text[1] == ' ' && (chunk.text[0] == '.' || chunk.text[0] == '!' || chunk.text[0] == '?')) {
            chunks[i - 1].text += chunk.text[0];
            chunk.text.erase(0, 2);
        }

        if (include_prefix) {
            std::string prefix;
            for (int level = 0; level < kLevels; ++level)
                if (context[level] && !marked[level]) {
                    prefix += *context[level];
                    prefix += '\n';
                }
            if (!prefix.empty()) chunk.text = prefix + "\n" + chunk.text;
        }
        for (int level = 0; level < kLevels; ++level)
            if (context[level]) chunk.metadata.set(context_key(level), Value(*context[level]));
    }
}

void add_chunk_relations(Records& chunks, const Value& file_id, const std::string& base_chunk_id) {
    const size_t n = chunks.size();
    auto id = [&](size_t number) { return Value(base_chunk_id + "-" + std::to_string(number)); };
    for (size_t i = 0; i < n; ++i) {
        Metadata& md = chunks[i].metadata;
        md.set(keys::id(keys::file_id), file_id);
        md.set(keys::id(keys::chunk_id), id(i + 1));
        md.set(keys::id(keys::previous_chunk), i > 0 ? id(i) : Value());
        md.set(keys::id(keys::next_chunk), i + 1 < n ? id(i + 2) : Value());
        md.set(keys::id(keys::parent_chunk), Value());
        md.set(keys::id(keys::children_chunk), Value());
    }
}

Records chunk_structured(const StructuredChunkerSettings& settings, ChunkRequest request) {
    Records& elements = request.elements;
    size_t first_kept = 0;
    while (first_kept < elements.size() && request.excluded[first_kept]) ++first_kept;
    if (first_kept == elements.size()) return {};

    // The file id covers every input element, the excluded ones included.
    Value file_id;
    if (request.file_id && !request.file_id->is_none())
        file_id = *request.file_id;
    else
        file_id = Value(file_id_of(elements));
    const std::string base_chunk_id = (file_id.is_str() ? file_id.as_str() : host::str(file_id)) +
                                      "-StructuredElementChunker-" + settings.splitter_size + "-" +
                                      settings.splitter_overlap + "-" + settings.table_size + "-" +
                                      settings.table_overlap + "-" + settings.table_format + "-" +
                                      settings.include_flag;

    // The kept elements, moved to the front in their order (no second list of them).
    size_t n_kept = 0;
    for (size_t i = first_kept; i < elements.size(); ++i)
        if (!request.excluded[i]) {
            if (n_kept != i) elements[n_kept] = std::move(elements[i]);
            ++n_kept;
        }
    elements.resize(n_kept);
    Records& kept = elements;
    const Metadata base = base_metadata(kept.front().metadata);
    const ChunkEnricher enricher = request.enricher ? request.enricher : [](Record chunk, Sources sources) {
        enrich_chunk(chunk, sources);
        return chunk;
    };

    Records chunks;
    std::vector<int> run_of;
    std::vector<std::vector<HeadingMark>> marks;
    int runs = 0;
    size_t run_begin = 0;
    std::span<Record> all(kept);
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!is_non_text(kept[i].structure)) continue;
        chunk_run(settings, all.subspan(run_begin, i - run_begin), base, enricher, runs++, chunks, run_of, marks);
        run_begin = i + 1;
        if (kept[i].structure == structure::table) {
            chunk_table(settings, kept[i], base, enricher, chunks, run_of, marks);
        } else {
            chunks.push_back(kept[i]);
            run_of.push_back(-1);
            marks.emplace_back();
        }
    }
    chunk_run(settings, all.subspan(run_begin), base, enricher, runs++, chunks, run_of, marks);

    add_heading_context(chunks, run_of, marks, settings.include_parent_structure);
    add_chunk_relations(chunks, file_id, base_chunk_id);
    return chunks;
}

}  // namespace orvant::chunker
