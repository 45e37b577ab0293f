#include "loader/html/flat/html_flat_loader.h"

#include <libxml/tree.h>

#include <cstring>
#include <cxxabi.h>
#include <iterator>
#include <optional>
#include <utility>

#include "loader/html/flat/html_flat_base_handler.h"
#include "loader/html/utils/table_utils.h"
#include "model/metadata_keys.h"
#include "utils/host_interrupt.h"

namespace orvant::loader::html::flat {

namespace {

void append(Records& into, Records&& from) {
    if (into.empty()) {
        into = std::move(from);
        return;
    }
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// One element being walked: the element (for the top list, its first member), where its
// children stand, and the records they gave so far.
struct Frame {
    NodeRef node;
    ChildCursor children;
    Records collected;
    // A table row's records are packed as they come (a row of a million cells never holds a
    // record per cell).
    std::shared_ptr<RowCells> row;

    void take(Records&& records) {
        if (!row) return append(collected, std::move(records));
        for (FlatRecord& r : records) row->add(std::move(r));
    }
};

// The page's source as its metadata gives it (empty when it has none).
std::string page_source(const model::Metadata& head) {
    const Value* v = head.find(keys::id(keys::source));
    return v && v->is_str() ? v->as_str() : std::string();
}

// The walk's own copy of a tag name (null stays null).
const char* kept_name(TagNames* names, const char* tag) {
    if (!names || !tag) return tag;
    std::string name(tag);
    auto it = names->find(name);
    if (it == names->end()) it = names->insert(std::move(name)).first;
    return it->c_str();
}

}  // namespace

Records extract_html_element(const orvant::html::DocumentPtr& doc, const std::vector<_xmlNode*>& nodes,
                             const model::Metadata& head, const RemovedTest& removed, size_t page_bytes,
                             TagNames* names) {
    std::vector<Frame> stack;
    Records result;
    size_t level = 1;
    TableBudget budget(page_bytes);
    auto attr_of = [](NodeRef n) {
        return [n](std::string_view name) { return attribute(n, std::string(name).c_str()); };
    };
    // Where each table stands among the page's tables, read before any is freed (a warning names
    // a table by its place).
    std::optional<TablePlaces> places;
    try {
        if (names) places = table_places(doc->root());
        NodeRef top{&doc, nodes.empty() ? nullptr : nodes.front()};
        if (is_base_element(top, removed)) return handle_base_element(top, head, removed);
        stack.push_back(Frame{top, ChildCursor(&nodes), {}, nullptr});
        while (!stack.empty()) {
            Frame& cur = stack.back();
            level = stack.size();
            if (_xmlNode* child = cur.children.take()) {
                level = stack.size() + 1;
                NodeRef c{&doc, child};
                if (is_base_element(c, removed)) {
                    cur.take(handle_base_element(c, head, removed));
                    continue;
                }
                if (level > max_walk_depth) throw TooDeep();
                std::shared_ptr<RowCells> row;
                if (merge_kind(tag_name(c)) == MergeKind::TableRow) row = std::make_shared<RowCells>(head);
                stack.push_back(Frame{c, ChildCursor(child, names != nullptr), {}, std::move(row)});
                continue;
            }
            const char* tag = kept_name(names, tag_name(cur.node));
            const bool table = tag && !std::strcmp(tag, "table");
            TableName name;
            auto place = places ? places->find(cur.node.node) : TablePlaces::iterator();
            if (table && places && place != places->end()) {
                name = [&head, node = cur.node.node, at = place->second] { return table_name(node, at, page_source(head)); };
                // The walk has the records of everything inside; no cursor holds a node in it.
                free_children(cur.node.node);
            } else if (table) {
                name = [&head, node = cur.node.node] { return table_name(node, page_source(head)); };
            }
            Records merged = cur.row ? handle_packed_row(tag, std::move(cur.row), head)
                                     : merge_html_elements(tag, attr_of(cur.node), std::move(cur.collected), head, &budget, name);
            _xmlNode* done = cur.node.node;
            stack.pop_back();
            // Every element's insides go once its records are made (a table row's as its cells are
            // packed), so the records take the place of the nodes they come from.
            if (names && !stack.empty()) free_children(done);
            if (stack.empty())
                result = std::move(merged);
            else
                stack.back().take(std::move(merged));
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        rethrow_if_host_interrupt();
        auto e = std::current_exception();
        throw WalkError(element_content_prefix, level, e, failure_text(e), page_source(head));
    }
    return result;
}

}  // namespace orvant::loader::html::flat
