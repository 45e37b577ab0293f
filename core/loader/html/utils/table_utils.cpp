/*
 * Reads HTML tables from a libxml2 tree into text grids and writes grids as pipe-table text. Rows
 * are gathered from the table, its sections and the forms wrapping rows; each row becomes a
 * SpanRow, from a packed row's bytes or from its cell nodes through cell_text, and build_grid lays
 * the rows out. get_table adds each row's type and each column's widest cell into a TableRecord,
 * and it reads row types before freeing the rows' nodes when it frees them.
 */
#include "loader/html/utils/table_utils.h"

#include <libxml/tree.h>

#include "host/host_rules.h"
#include "loader/html/utils/string_utils.h"
#include "platform/html/node_walk.h"
#include "platform/logging/console.h"
#include "platform/logging/log.h"
#include "platform/table_render/table_render.h"
#include "utils/memory.h"
#include "utils/html_constants.h"
#include "utils/host_interrupt.h"

namespace orvant::loader::html {

namespace tags = orvant::html_constants::tags;
namespace tc = orvant::html_constants::table_constants;

namespace {

bool named(xmlNodePtr n, std::string_view name) {
    return n && n->type == XML_ELEMENT_NODE && n->name && name == reinterpret_cast<const char*>(n->name);
}

// The walk over a node's descendants; with `unpack` (the default) packed rows are unpacked on
// the way (the walk reads cells).
template <bool unpack = true, class F>
void walk(xmlNodePtr top, F&& f) {
    orvant::html::walk_descendants<unpack>(top, std::forward<F>(f));
}

// (A packed row holds a cell: it is not unpacked for the question.)
bool holds_cell(xmlNodePtr row) {
    if (orvant::html::is_packed_row(row)) return true;
    bool found = false;
    walk<false>(row, [&](xmlNodePtr n) {
        // Once a cell is found, every later call returns false at once, so nothing further is
        // descended into.
        if (found) return false;
        if (named(n, tags::td) || named(n, tags::th) || orvant::html::is_packed_row(n)) found = true;
        return !found;
    });
    return found;
}

// Elements that keep the words on either side apart in cell text.
bool separates_words(xmlNodePtr n) {
    static constexpr std::string_view kBlocks[] = {
        "br", "p", "div", "li", "ul", "ol", "dl", "dt", "dd", "h1", "h2", "h3", "h4", "h5", "h6", "tr", "td",
        "th", "table", "thead", "tbody", "tfoot", "caption", "blockquote", "pre", "hr", "section", "article",
        "header", "footer", "nav", "aside", "address", "figure", "figcaption", "form", "fieldset", "main"};
    if (n->type != XML_ELEMENT_NODE || !n->name) return false;
    std::string_view name = reinterpret_cast<const char*>(n->name);
    for (auto b : kBlocks)
        if (b == name) return true;
    return false;
}


// Takes the first attribute of that exact name; a null value from xmlNodeGetContent counts as an
// empty string, so a span written without a value is present and empty, not absent.
std::optional<std::string> attribute(xmlNodePtr n, const char* name) {
    for (xmlAttrPtr a = n->properties; a; a = a->next)
        if (std::string_view(reinterpret_cast<const char*>(a->name)) == name) {
            xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
            std::string s = v ? reinterpret_cast<const char*>(v) : "";
            xmlFree(v);
            return s;
        }
    return std::nullopt;
}

// When read_packed_cells returns true, it has passed every cell to the callback and the row is
// complete; otherwise the cells are read from nodes. Both paths fold text through clean_text.
SpanRow span_row(xmlNodePtr row) {
    SpanRow cells;
    // a packed row's cells are read from its bytes, never made into nodes
    auto packed_cell = [&cells](const orvant::html::PackedCell& cell) {
        auto span = [&cell](std::string_view name) -> std::optional<std::string> {
            auto v = cell.attribute(name);
            return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
        };
        cells.add(clean_text(cell.text), span("rowspan"), span("colspan"));
    };
    if (orvant::html::read_packed_cells(row, packed_cell)) return cells;
    for (xmlNodePtr cell : row_cells(row))
        cells.add(cell_text(cell), attribute(cell, "rowspan"), attribute(cell, "colspan"));
    return cells;
}

std::vector<SpanRow> span_rows(const std::vector<xmlNodePtr>& row_nodes) {
    std::vector<SpanRow> rows;
    for (xmlNodePtr row : row_nodes) rows.push_back(span_row(row));
    return rows;
}

}  // namespace

namespace {

bool is_section(xmlNodePtr n) { return named(n, tags::tbody) || named(n, tags::thead) || named(n, tags::tfoot); }

// The rows among the children of `parent` (the table, a section of it, or a form wrapping rows),
// in document order; `in_section` once a section has been entered.
void rows_within(xmlNodePtr parent, bool in_section, std::vector<xmlNodePtr>& rows) {
    // An explicit stack of child cursors stands in for recursion, so nested forms cost heap, not
    // call stack. A level's `next` is advanced before a child level is pushed, so the parent
    // resumes after that child.
    struct Level {
        xmlNodePtr next;
        bool in_section;
    };
    std::vector<Level> stack{{parent->children, in_section}};
    while (!stack.empty()) {
        // `at` refers into the stack and must not be used after a push_back, which can move the
        // stack's elements.
        Level& at = stack.back();
        xmlNodePtr c = at.next;
        if (!c) {
            stack.pop_back();
            continue;
        }
        at.next = c->next;
        if (named(c, tags::tr)) {
            if (holds_cell(c)) rows.push_back(c);
        } else if (named(c, "form") || (!at.in_section && is_section(c))) {
            stack.push_back(Level{c->children, at.in_section || is_section(c)});
        }
    }
}

}  // namespace

std::vector<xmlNodePtr> table_rows(xmlNodePtr table) {
    // A form may wrap rows (<table><form><tr>..., the legacy idiom): the parser keeps it as their
    // parent, and the rows it wraps are rows of the table.
    std::vector<xmlNodePtr> rows;
    rows_within(table, false, rows);
    return rows;
}

std::vector<xmlNodePtr> row_cells(xmlNodePtr row) {
    orvant::html::unpack_row(row);
    std::vector<xmlNodePtr> cells;
    // the cells a wrapper in the row holds (a form around them) are the row's too; a cell's own
    // content and a table standing in the row are not looked into
    walk<false>(row, [&](xmlNodePtr n) {
        if (named(n, tags::td) || named(n, tags::th)) {
            cells.push_back(n);
            return false;
        }
        return !named(n, tags::table);
    });
    return cells;
}

// Raw text is gathered, then folded once at the end. A word-separating element adds a blank on
// each side, so `a<br>b` gives `a b` while `a<b>c</b>` stays `ac`; surplus blanks fold away.
std::string cell_text(xmlNodePtr cell) {
    std::string raw;
    // a direct table child as its markup; everything else as text, block edges as blanks
    for (xmlNodePtr piece = cell->children; piece; piece = piece->next) {
        // Only a direct table child keeps its markup; a table deeper inside another element gives
        // its text through the walk below.
        if (named(piece, tags::table)) {
            raw += clean_text(orvant::html::serialize(piece));
            continue;
        }
        if (piece->type == XML_TEXT_NODE || piece->type == XML_CDATA_SECTION_NODE) {
            if (piece->content) raw += reinterpret_cast<const char*>(piece->content);
            continue;
        }
        if (piece->type != XML_ELEMENT_NODE) continue;
        if (separates_words(piece)) raw += ' ';
        walk(piece, [&](xmlNodePtr n) {
            if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
                raw += reinterpret_cast<const char*>(n->content);
            else if (separates_words(n))
                raw += ' ';
            return true;
        });
        if (separates_words(piece)) raw += ' ';
    }
    return clean_text(raw);
}

TableUtils::TableUtils(orvant::html::Selector table) : table_(std::move(table)) {}

TableUtils::TableUtils(const orvant::html::SelectorList& tables)
    : table_(tables.empty() ? orvant::html::Selector::of_string("") : tables[0]), is_list_(true) {
    for (size_t i = 0; i < tables.size(); ++i) list_.push_back(tables[i]);
}

std::vector<xmlNodePtr> TableUtils::rows() const {
    if (!is_list_) {
        if (!table_.is_element()) throw SpanError("the table selection is not an element");
        return table_rows(table_.node());
    }
    std::vector<xmlNodePtr> out;
    for (const auto& t : list_) {
        if (!t.is_element()) continue;
        std::vector<xmlNodePtr> own = table_rows(t.node());
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

Grid TableUtils::extract_table() {
    colcount_ = 0;
    std::vector<SpanRow> span = span_rows(rows());
    return build_grid(span, colcount_, rowspans_, "Error in _extract_content: ");
}

// The row's width is `pending` plus each cell's bounded column span, and colcount_ keeps the
// widest row seen: pending 1 with cells of colspan 2 and of none gives 1 + 2 + 1 = 4. An
// unreadable colspan throws SpanError.
void TableUtils::update_col_count(const std::vector<xmlNodePtr>& cells, size_t pending) {
    int64_t width = static_cast<int64_t>(pending);
    for (xmlNodePtr cell : cells) width += column_span(attribute(cell, "colspan"));
    colcount_ = std::max(colcount_, width);
}

// A row in thead or tfoot is typed by its position; any other row is a header only when no td is
// found in it. A packed row answers from its cells' th flags without being unpacked.
std::string TableUtils::get_row_type(xmlNodePtr row) {
    // (a form wrapping the row stands between it and its section)
    xmlNodePtr parent = row->parent;
    while (named(parent, "form")) parent = parent->parent;
    if (named(parent, tags::thead)) return std::string(tc::header);
    if (named(parent, tags::tfoot)) return std::string(tc::footer);
    bool all_th = true;
    if (orvant::html::read_packed_cells(row, [&all_th](const orvant::html::PackedCell& cell) { all_th &= cell.th; }))
        return std::string(all_th ? tc::header : tc::body);
    walk(row, [&](xmlNodePtr n) {
        if (named(n, tags::td)) all_th = false;
        return all_th;
    });
    return std::string(all_th ? tc::header : tc::body);
}

std::vector<std::string> TableUtils::extract_table_row_type() const {
    std::vector<std::string> out;
    for (xmlNodePtr row : rows()) out.push_back(get_row_type(row));
    return out;
}

// Each column's width is its longest cell by host::length; rows may differ in length, and a column
// first met in a later row starts from that row's cell. Rows ["ab", "c"] and ["xyz"] give [3, 1].
std::vector<int64_t> TableUtils::extract_max_char_count(const Grid& grid) {
    std::vector<int64_t> widths;
    for (const auto& row : grid)
        for (size_t i = 0; i < row.size(); ++i) {
            int64_t len = static_cast<int64_t>(host::length(row[i]));
            if (i >= widths.size())
                widths.push_back(len);
            else
                widths[i] = std::max(widths[i], len);
        }
    return widths;
}

// The place is the table's 1-based order among its document's tables, counted until the table
// itself is reached; a table with no document keeps place 0.
std::string table_name(xmlNodePtr table, std::string_view page) {
    size_t place = 0;
    bool found = false;
    if (table && table->doc)
        walk<false>(reinterpret_cast<xmlNodePtr>(table->doc), [&](xmlNodePtr n) {
            if (found) return false;
            if (named(n, tags::table)) ++place;
            if (n == table) found = true;
            return !found;
        });
    return table_name(table, place, page);
}

std::string table_name(xmlNodePtr table, size_t place, std::string_view page) {
    // Place 0 is written as table 1: place 3 with no id on page p gives `table 3 of page p`.
    std::string name = "table " + std::to_string(place ? place : 1);
    if (table)
        if (auto id = attribute(table, "id")) name += " (id " + host::repr_str(*id) + ")";
    if (!page.empty()) name += " of page " + std::string(page);
    return name;
}

TablePlaces table_places(xmlNodePtr root) {
    TablePlaces out;
    if (root && root->doc)
        walk<false>(reinterpret_cast<xmlNodePtr>(root->doc), [&](xmlNodePtr n) {
            // The place is out.size() + 1, taken before the insertion, so the first table gets 1
            // and each later table its order in the document.
            if (named(n, tags::table)) out.emplace(n, out.size() + 1);
            return true;
        });
    return out;
}

// Drops the row's packed form as well as its child nodes; each child is unlinked before it is
// freed, and the element itself stays in the tree.
void free_children(xmlNodePtr element) {
    orvant::html::drop_packed_row(element);
    while (xmlNodePtr c = element->children) {
        xmlUnlinkNode(c);
        xmlFreeNode(c);
    }
}

// One string per row, with its non-empty cell texts joined by line feeds: cells a, empty and b
// give a and b on two lines. A row with no text gives no entry.
std::vector<std::string> row_texts(const std::vector<SpanRow>& rows) {
    std::vector<std::string> out;
    for (const SpanRow& row : rows) {
        std::string text;
        for (const SpanRow::Cell c : row) {
            if (c.text.empty()) continue;
            if (!text.empty()) text += '\n';
            text += c.text;
        }
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

TableRecord TableUtils::get_table() {
    TableRecord rec;
    std::vector<SpanRow> span;
    try {
        colcount_ = 0;
        // With freed rows, each row's type and cells must be read before free_children takes its
        // nodes, and rows() is not read again afterwards.
        if (free_rows_) {
            // each row's type and cells read, then its nodes go
            std::vector<xmlNodePtr> row_nodes = rows();
            span.reserve(row_nodes.size());
            rec.row_types.reserve(row_nodes.size());
            FreedMemory freed;
            for (xmlNodePtr row : row_nodes) {
                rec.row_types.push_back(get_row_type(row));
                span.push_back(span_row(row));
                free_children(row);
                freed.freed(span.back().size());
            }
        } else {
            span = span_rows(rows());
        }
        rec.grid = build_grid(span, colcount_, rowspans_, "Error in _extract_content: ");
        if (!free_rows_) rec.row_types = extract_table_row_type();
        rec.widths = extract_max_char_count(rec.grid);
    } catch (const SpanBlowUp& e) {
        const std::string name = free_rows_ ? table_name(table_.node(), place_, page_) : table_name(table_.node(), page_);
        orvant::log::warning("TableUtils", "Kept the cell text of " + name + " as text: " + e.what());
        TableRecord refused{true, true, row_texts(span), {}, {}, {}};
        return refused;
    } catch (const std::exception& e) {
        rethrow_if_host_interrupt();
        // Any other failure, an unreadable span among them, is printed and gives a failed record
        // with no content.
        orvant::console::print_line(std::string("Error in get_table: ") + e.what());
        return TableRecord{true, false, {}, {}, {}, {}};
    }
    return rec;
}

Value TableRecord::to_value() const& {
    TableRecord copy = *this;
    return std::move(copy).to_value();
}

// A failed record gives an empty meta dict and an empty content list; otherwise meta carries the
// row types and column widths, and the grid is moved into the content.
Value TableRecord::to_value() && {
    Dict meta;
    Dict out;
    if (failed) {
        out.set(std::string(tc::table_meta_key), Value(meta));
        out.set(std::string(tc::table_content_key), Value(List{}));
        return Value(out);
    }
    List types, ws;
    for (const auto& t : row_types) types.items.push_back(Value(t));
    for (int64_t w : widths) ws.items.push_back(Value(w));
    meta.set(std::string(tc::table_row_type_key), Value(std::move(types)));
    meta.set(std::string(tc::max_char_count_per_column), Value(std::move(ws)));
    out.set(std::string(tc::table_meta_key), Value(std::move(meta)));
    out.set(std::string(tc::table_content_key), Value(std::move(grid)));
    return Value(std::move(out));
}

List grid_rows(const Grid& grid) {
    List rows;
    rows.items.reserve(grid.size());
    for (const Grid::Row r : grid) {
        List row;
        row.items.reserve(r.size());
        for (std::string_view c : r) row.items.emplace_back(c);
        rows.items.emplace_back(std::move(row));
    }
    return rows;
}

Value table_record(const orvant::html::DocumentPtr& doc, xmlNodePtr table) {
    TableUtils t(orvant::html::Selector(doc, table));
    return t.get_table().to_value();
}

// Rows are freed as read only when `places` holds the table, which also names the table by its
// place; otherwise the nodes stay and the name comes from a document walk.
TableRecord read_table(const orvant::html::DocumentPtr& doc, xmlNodePtr table, std::string_view page,
                       const TablePlaces* places) {
    TableUtils t(orvant::html::Selector(doc, table));
    t.set_page(std::string(page));
    if (places)
        if (auto at = places->find(table); at != places->end()) t.free_rows_read(at->second);
    return t.get_table();
}

namespace {

// Both forms of convert_to_texts: `spent` when the grid is given up.
std::vector<std::string> texts_of(const Grid& grid, const std::vector<std::string>& row_types,
                                  std::vector<int64_t>& widths, bool spent, Padding padding) {
    namespace tr = orvant::table_render;
    std::vector<std::string> blocks;
    std::string block;
    std::vector<size_t> footers;
    // Checked access that throws out_of_range, worded as the host words it, so row types that
    // outnumber the grid's rows stop the conversion instead of reading past the grid.
    auto row_at = [&](size_t idx) -> Grid::Row {
        if (idx >= grid.size()) throw std::out_of_range("list index out of range");
        return grid[idx];
    };
    // The widths the lines are laid out by: a column whose cells grow when written ("|" as "\\|", a
    // line break as "<br>") widens by what its widest cell grows, so that its cells still line up
    // (cells longer than their width are written whole, as ever). Set once the synthetic header
    // has widened `widths`.
    std::vector<int64_t> laid;
    // Only cells within their column's width are measured by pipe_width, so a cell already over
    // its width does not widen the column further: width 3 and cell a|b, whose bar is escaped,
    // give a laid width of 4.
    auto lay_out = [&] {
        if (padding == Padding::None) {
            // every column one code point wide: cells as they are, three dashes per column
            laid.assign(widths.size(), 1);
            return;
        }
        laid = widths;
        for (const Grid::Row row : grid)
            for (size_t i = 0; i < row.size() && i < laid.size(); ++i)
                if (static_cast<int64_t>(host::length(row[i])) <= widths[i])
                    laid[i] = std::max(laid[i], static_cast<int64_t>(tr::pipe_width(row[i])));
    };
    // A grid given up (a large table on its way to its text) has its text's room made at once (at
    // most what its rows, the made-up header and the separators can take), rather than growing in
    // copies.
    auto make_room = [&](const std::vector<std::string>* labels) {
        if (!spent) return;
        size_t bound = labels ? tr::pipe_row_bound(*labels, laid) : 0;
        for (const Grid::Row row : grid) bound += tr::pipe_row_bound(row, laid);
        size_t separators = 1;  // one under each block's header rows
        // One separator for the first block, plus one for each header row after a non-header row:
        // types header, body, header, body give 2.
        for (size_t i = 1; i < row_types.size(); ++i)
            if (row_types[i] == tc::header && row_types[i - 1] != tc::header) ++separators;
        block.reserve(bound + separators * tr::pipe_separator(laid).size());
    };
    auto flush_footers = [&] {
        // Footer rows are held back by index and written at the end of their block, after its body
        // rows.
        for (size_t f : footers) block += tr::pipe_row(grid[f], laid);
        footers.clear();
    };
    for (size_t idx = 0; idx < row_types.size(); ++idx) {
        const std::string& type = row_types[idx];
        bool header = type == tc::header;
        // A table not starting with a header gets labels Data 1 to Data n, one per cell of its
        // first row; each label widens its column in the caller's `widths`, so a column 2 wide
        // becomes 6. A first row wider than `widths` throws.
        if (idx == 0 && !header) {
            std::vector<std::string> labels;
            const Grid::Row first = row_at(0);
            for (size_t i = 0; i < first.size(); ++i) {
                labels.push_back("Data " + std::to_string(i + 1));
                if (i >= widths.size()) throw std::out_of_range("list assignment index out of range");
                widths[i] = std::max<int64_t>(widths[i], static_cast<int64_t>(labels.back().size()));
            }
            // lay_out reads the widths the labels have widened, and make_room reads the laid
            // widths, so this order is needed.
            lay_out();
            make_room(&labels);
            block += tr::pipe_row(labels, laid);
            block += tr::pipe_separator(laid);
        } else if (idx == 0) {
            lay_out();
            make_room(nullptr);
        }
        // A header row after a non-header row closes the block so far, with its held footers
        // written first; block is cleared after the move because a moved-from string holds no set
        // value.
        if (idx > 0 && header && row_types[idx - 1] != tc::header) {
            flush_footers();
            blocks.push_back(std::move(block));
            block.clear();
        }
        if (idx > 0 && (type == tc::body || type == tc::footer) && row_types[idx - 1] == tc::header)
            block += tr::pipe_separator(laid);
        if (type == tc::footer) {
            // Called for its bounds check alone, since flush_footers indexes the grid unchecked.
            row_at(idx);
            footers.push_back(idx);
        } else {
            block += tr::pipe_row(row_at(idx), laid);
        }
    }
    // The last block is closed the same way; with no row types at all, the result is one empty
    // block.
    flush_footers();
    blocks.push_back(std::move(block));
    return blocks;
}

}  // namespace

std::vector<std::string> convert_to_texts(const Grid& grid, const std::vector<std::string>& row_types,
                                          std::vector<int64_t>& widths, Padding padding) {
    return texts_of(grid, row_types, widths, false, padding);
}

std::vector<std::string> convert_to_texts(Grid&& grid, const std::vector<std::string>& row_types,
                                          std::vector<int64_t>& widths, Padding padding) {
    // The grid is taken as given up: the text's room is reserved at once, and the grid is emptied
    // once its text is written.
    std::vector<std::string> blocks = texts_of(grid, row_types, widths, true, padding);
    grid = Grid();
    return blocks;
}

}  // namespace orvant::loader::html
