#include "loader/html/flat/html_flat_merger.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "host/host_rules.h"
#include "loader/html/flat/html_flat_table.h"
#include "loader/html/utils/table_utils.h"
#include "model/metadata_keys.h"
#include "platform/logging/log.h"
#include "platform/table_render/table_render.h"

namespace orvant::loader::html::flat {

namespace {

bool is(const char* tag, const char* name) { return tag && std::strcmp(tag, name) == 0; }

constexpr keys::KeyId colspan_key = keys::id(keys::colspan), rowspan_key = keys::id(keys::rowspan);

// Sets a pair of `into`: beside the metadata when `into` keeps the key there, else in the metadata.
void put(FlatRecord& into, keys::KeyId k, const Value& v) {
    if (into.own_entry(k))
        into.set(k, v);
    else
        into.metadata.set(k, v);
}

// Copies the pairs of `from` into `into` (a present key keeps its place and takes the new value).
// The keys the walk keeps beside the metadata follow the record they belong to; `from` is left
// without them.
void merge_metadata(FlatRecord& into, FlatRecord& from) {
    if (into.metadata.empty() && into.own.empty()) {
        // the same pairs in the same order, the metadata shared until written
        into.metadata = from.metadata;
        into.own = std::move(from.own);
        from.own.clear();
        into.has_tags = from.has_tags;
        into.tags_rev = std::move(from.tags_rev);
        into.rows = std::move(from.rows);
        return;
    }
    if (!into.metadata.shares_with(from.metadata))
        for (const auto& e : from.metadata)
            if (!from.own_entry(e.key)) put(into, e.key, e.value);
    for (auto& o : from.own) {
        if (o.gone) continue;
        if (o.key == html_tags_key) {
            if (!from.has_tags) continue;
            into.mark(html_tags_key);
            into.has_tags = true;
            into.tags_rev = std::move(from.tags_rev);
        } else if (o.key == row_item_key) {
            if (from.rows) into.set_rows(std::move(from.rows));
        } else {
            into.set(o.key, std::move(o.value));
        }
    }
}

// Which of the keys kept beside the metadata a page head holds (asked once per head).
bool head_holds(const model::Metadata& head, keys::KeyId k) {
    thread_local const void* last = nullptr;
    thread_local std::vector<keys::KeyId> held;
    if (head.identity() != last || !head.identity()) {
        held.clear();
        for (const auto& e : head)
            if (e.key == html_tags_key || e.key == row_item_key || e.key == colspan_key ||
                e.key == rowspan_key || e.key == keys::id(keys::raw_table))
                held.push_back(e.key);
        last = head.identity();
    }
    return std::find(held.begin(), held.end(), k) != held.end();
}

// The page head's pairs win, except for the walk's own keys, which stay the record's.
void merge_head(FlatRecord& into, const model::Metadata& head) {
    const bool shared = into.metadata.shares_with(head);
    if (shared && into.own.empty()) return;
    auto head_wins = [&](keys::KeyId k) {
        if (into.has_tags && k == html_tags_key) return false;
        if (into.rows && k == row_item_key) return false;
        return true;
    };
    if (shared) {
        // The metadata holds the head's pairs: a key kept beside that the head holds gives way.
        for (size_t i = 0; i < into.own.size();) {
            const keys::KeyId k = into.own[i].key;
            if (head_wins(k) && head_holds(head, k)) {
                if (k == html_tags_key) into.has_tags = false, into.tags_rev.clear();
                if (k == row_item_key) into.rows.reset();
                into.own.erase(into.own.begin() + static_cast<ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        return;
    }
    for (const auto& e : head) {
        if (!head_wins(e.key)) continue;
        if (e.key == html_tags_key || e.key == row_item_key) {
            for (size_t i = 0; i < into.own.size(); ++i)
                if (into.own[i].key == e.key) {
                    into.own.erase(into.own.begin() + static_cast<ptrdiff_t>(i));
                    break;
                }
            into.metadata.set(e.key, e.value);
        } else if (into.own_entry(e.key)) {
            into.set(e.key, e.value);
        } else {
            into.metadata.set(e.key, e.value);
        }
    }
}

void strip_in_place(std::string& s) {
    std::string_view t = host::strip(s);
    if (t.size() == s.size()) return;
    size_t start = static_cast<size_t>(t.data() - s.data());
    size_t len = t.size();
    if (start) s.erase(0, start);
    s.resize(len);
}

Records one(FlatRecord r) {
    Records out;
    out.push_back(std::move(r));
    return out;
}

}  // namespace

MergeKind merge_kind(const char* tag) {
    if (!tag) return MergeKind::Other;
    switch (tag[0]) {
        case 'a':
            if (is(tag, "a")) return MergeKind::Link;
            break;
        case 'p':
            if (is(tag, "p")) return MergeKind::Paragraph;
            break;
        case 'h':
            if (tag[1] >= '1' && tag[1] <= '6' && tag[2] == 0) return MergeKind::Heading;
            break;
        case 'u':
            if (is(tag, "ul")) return MergeKind::List;
            break;
        case 'o':
            if (is(tag, "ol")) return MergeKind::List;
            break;
        case 'l':
            if (is(tag, "li")) return MergeKind::ListItem;
            break;
        case 't':
            if (is(tag, "td") || is(tag, "th")) return MergeKind::TableItem;
            if (is(tag, "tr")) return MergeKind::TableRow;
            if (is(tag, "table")) return MergeKind::Table;
            break;
    }
    return MergeKind::Other;
}

namespace {

// Moves the text of `c` to the end of `text`.
void append_text(FlatText& text, FlatRecord& c) {
    if (c.pending) {
        text.append(std::move(*c.pending.text));
        c.pending.text.reset();
    } else {
        text.append(std::move(c.text));
        c.text.clear();
    }
}

// A text from this size on is joined as pieces: copied into every element that joins it, a long
// text nested in links, paragraphs or items many levels deep would be copied once per level.
constexpr size_t long_text = 4096;

bool joins_in_pieces(const Records& contents) {
    return std::any_of(contents.begin(), contents.end(),
                       [](const FlatRecord& c) { return c.pending || c.text.size() >= long_text; });
}

// The join of the children's texts, onto a whole string or onto a text kept in pieces.
void strip_text(std::string& text) { strip_in_place(text); }
void strip_text(FlatText& text) {
    text.lstrip();
    text.rstrip();
}
void add(std::string& text, std::string_view s) { text += s; }
void add(FlatText& text, std::string_view s) { text.append(std::string(s)); }
void take_text(std::string& text, FlatRecord& c) { text += c.text; }
void take_text(FlatText& text, FlatRecord& c) { append_text(text, c); }

template <class Text>
void join_texts(FlatRecord& out, Text& text, Records& contents, const model::Metadata& head, std::string_view separator) {
    for (auto& c : contents) {
        const char* last = c.innermost_tag();
        merge_metadata(out, c);
        if (c.is_line_break()) {
            strip_text(text);
            add(text, "\n");
        } else if (is(last, "ul") || is(last, "ol")) {
            add(text, "\n");
            take_text(text, c);
            add(text, "\n");
        } else {
            take_text(text, c);
            add(text, separator);
        }
    }
    merge_head(out, head);
    strip_text(text);
}

}  // namespace

FlatRecord flatten_elements(Records& contents, const model::Metadata& head, std::string_view separator) {
    FlatRecord out;
    if (joins_in_pieces(contents)) {
        // the children hold lists or long texts: the same text, kept in pieces
        auto pieces = std::make_unique<FlatText>();
        join_texts(out, *pieces, contents, head, separator);
        out.pending.text = std::move(pieces);
        return out;
    }
    // Without children the record holds the head's pairs: shared, as every record's are.
    if (contents.empty()) out.metadata = head;
    join_texts(out, out.text, contents, head, separator);
    return out;
}

namespace {

Records block(const char* tag, Records& contents, const model::Metadata& head) {
    if (contents.empty()) return {};
    FlatRecord r = flatten_elements(contents, head);
    r.set_tags(tag);
    return one(std::move(r));
}

}  // namespace

Records handle_a(const std::optional<std::string>& href, Records contents, const model::Metadata& head) {
    if (contents.empty()) return {};
    FlatRecord r = flatten_elements(contents, head);
    if (href && r.pending) {
        r.pending.text->prepend("[");
        r.pending.text->append("](" + *href + ")");
    } else if (href) {
        r.text = "[" + r.text + "](" + *href + ")";
    }
    r.set_tags("a");
    return one(std::move(r));
}

Records handle_p(Records contents, const model::Metadata& head) { return block("p", contents, head); }

Records handle_h(const char* tag, Records contents, const model::Metadata& head) { return block(tag, contents, head); }

Records handle_list_item(const char* tag, Records contents, const model::Metadata& head) { return block(tag, contents, head); }

Records handle_list(const char* tag, Records contents, const model::Metadata& head) { return one(join_list(tag, contents, head)); }

std::string list_marker(const char* tag, long number) {
    return is(tag, "ul") ? std::string("- ") : std::to_string(number) + ". ";
}

FlatRecord join_list(const char* tag, Records& contents, const model::Metadata& head) {
    FlatRecord out;
    auto pieces = std::make_unique<FlatText>();
    FlatText& text = *pieces;
    long number = 1;
    for (auto& c : contents) {
        // the item's further lines are indented by the marker's width
        std::string point = list_marker(tag, number++);
        const size_t width = point.size();
        if (c.pending) {
            FlatText& item = *c.pending.text;
            item.indent(width);
            item.prepend(std::move(point));
            item.append("\n");
            text.append(std::move(item));
            c.pending.text.reset();
        } else {
            text.append(std::move(point));
            text.append(std::move(c.text), width);
            text.append("\n");
            c.text.clear();
        }
        merge_metadata(out, c);
    }
    merge_head(out, head);
    out.set_tags(tag);
    if (!text.empty()) out.pending.text = std::move(pieces);
    return out;
}

Records handle_other_tag(const char* tag, Records contents) {
    for (auto& c : contents) c.prepend_tag(tag);
    return contents;
}

Records handle_table_item(const char* tag, const std::optional<std::string>& colspan,
                          const std::optional<std::string>& rowspan, Records contents, const model::Metadata& head) {
    FlatRecord r = flatten_elements(contents, head, "\n");
    r.settle_text();  // the table's grid takes the cell's text as it is
    r.set_tags(tag);
    // A cell's spans are its own attributes, never a page head entry of the same name.
    r.erase(colspan_key);
    r.erase(rowspan_key);
    if (colspan && !colspan->empty()) r.set(colspan_key, Value(*colspan));
    if (rowspan && !rowspan->empty()) r.set(rowspan_key, Value(*rowspan));
    return one(std::move(r));
}

Records handle_table_row(const char* tag, Records contents, const model::Metadata& head) {
    if (contents.empty()) return {};
    return handle_packed_row(tag, RowCells::pack(std::move(contents), head), head);
}

Records handle_packed_row(const char* tag, std::shared_ptr<RowCells> cells, const model::Metadata& head) {
    if (cells->empty()) return {};
    cells->finish();
    FlatRecord r;
    r.metadata = head;
    r.set_rows(std::move(cells));
    r.set_tags(tag);
    return one(std::move(r));
}

size_t table_text_budget(size_t page_bytes) {
    constexpr size_t floor = size_t(16) << 20, ceiling = size_t(256) << 20;
    if (page_bytes > ceiling / 1024) return ceiling;
    return std::max(floor, page_bytes * 1024);
}

TableTextTooLarge::TableTextTooLarge(size_t budget, const std::string& table)
    : std::runtime_error("the tables of the page would hold more than " + std::to_string(budget) +
                         " bytes of text" + (table.empty() ? std::string() : " with " + table)) {}

namespace {

// Upper bounds of the bytes of a grid's cells and of its pipe text, padded (every cell padded to
// its column's widest, a line break written as "<br>") and unpadded (every cell as it is).
struct GridText {
    size_t cells = 0;
    size_t padded = 0;
    size_t unpadded = 0;
};

GridText grid_text(const Grid& grid) {
    GridText t;
    std::vector<size_t> widths;
    size_t written = 0;  // the cells as the pipe text writes them
    for (const auto& row : grid) {
        if (row.size() > widths.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) {
            const std::string_view cell = row[i];
            size_t n = cell.size() + 3 * size_t(std::count(cell.begin(), cell.end(), '\n'));
            widths[i] = std::max(widths[i], n);
            t.cells += cell.size();
            written += n + size_t(std::count(cell.begin(), cell.end(), '|'));
        }
    }
    size_t line = 2;
    for (size_t w : widths) line += std::max<size_t>(w, 3) + 3;
    t.padded = line * (grid.size() + 1);
    // each cell with a blank on either side and its bar, a bar and a line feed per line, and the
    // rule line's three characters and a bar per column
    t.unpadded = written + 4 * widths.size() * (grid.size() + 1) + 2 * (grid.size() + 1);
    return t;
}

}  // namespace

Records handle_table(Records contents, const model::Metadata& head, TableBudget* budget, const TableName& name) {
    Records rows, others;
    rows.reserve(static_cast<size_t>(std::count_if(contents.begin(), contents.end(),
                                                   [](const FlatRecord& c) { return c.tags_contain("tr"); })));
    for (auto& c : contents) (c.tags_contain("tr") ? rows : others).push_back(std::move(c));
    contents = Records();
    Records out;
    std::vector<std::string> kept;
    std::vector<Grid> grids = build_flat_grids(rows, name ? name : TableName([] { return std::string("the table"); }), &kept);
    if (!kept.empty()) {
        // The spans were refused: each row keeps its cells' text as a text record.
        for (size_t i = 0; i < rows.size() && i < kept.size(); ++i) {
            if (kept[i].empty()) continue;
            FlatRecord& r = rows[i];
            r.erase(row_item_key);
            r.text = std::move(kept[i]);
            out.push_back(std::move(r));
        }
    }
    rows = Records();
    // The table's grids are padded or not together, as the page's padding bound says (a table
    // without a page is its own page).
    std::vector<GridText> texts;
    size_t padded = 0, cells = 0;
    for (const auto& grid : grids) {
        texts.push_back(grid_text(grid));
        padded += texts.back().padded;
        cells += texts.back().cells;
    }
    std::optional<PagePadding> own;
    if (!budget) own.emplace(static_cast<double>(cells));
    PagePadding& page = budget ? budget->padding : *own;
    const Padding padding = grids.empty() ? Padding::Widths : page.layout(static_cast<double>(padded));
    if (page.first_unpadded())
        log::warning("HTMLFlatLoader", page.unpadded_warning(name ? name() : std::string("the table")));
    for (size_t g = 0; g < grids.size(); ++g) {
        Grid& grid = grids[g];
        if (budget) {
            size_t cost = texts[g].cells + (padding == Padding::Widths ? texts[g].padded : texts[g].unpadded);
            if (cost > budget->left) throw TableTextTooLarge(budget->total, name ? name() : std::string());
            budget->left -= cost;
        }
        FlatRecord r;
        r.text = padding == Padding::Widths ? render_flat_grid(grid) : table_render::pipe_table_unpadded(grid);
        r.metadata = head;
        r.set_tags("table");
        r.set(keys::id(keys::raw_table), Value(std::move(grid)));
        r.erase(row_item_key);
        r.erase(rowspan_key);
        r.erase(colspan_key);
        r.structure = std::string(structure::table);
        out.push_back(std::move(r));
    }
    for (auto& o : others) out.push_back(std::move(o));
    return out;
}

Records merge_html_elements(const char* tag, const AttributeLookup& attr, Records contents, const model::Metadata& head,
                            TableBudget* budget, const TableName& name) {
    switch (merge_kind(tag)) {
        case MergeKind::Link: return handle_a(attr("href"), std::move(contents), head);
        case MergeKind::Paragraph: return handle_p(std::move(contents), head);
        case MergeKind::Heading: return handle_h(tag, std::move(contents), head);
        case MergeKind::ListItem: return handle_list_item(tag, std::move(contents), head);
        case MergeKind::List: return handle_list(tag, std::move(contents), head);
        case MergeKind::TableItem:
            return handle_table_item(tag, attr("colspan"), attr("rowspan"), std::move(contents), head);
        case MergeKind::TableRow: return handle_table_row(tag, std::move(contents), head);
        case MergeKind::Table: return handle_table(std::move(contents), head, budget, name);
        case MergeKind::Other: break;
    }
    return handle_other_tag(tag, std::move(contents));
}

}  // namespace orvant::loader::html::flat
