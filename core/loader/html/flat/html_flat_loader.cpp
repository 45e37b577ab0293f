#include "loader/html/flat/html_flat_loader.h"

#include <libxml/tree.h>

#include <cstring>
#include <iterator>
#include <utility>

#include "loader/html/flat/html_flat_base_handler.h"

namespace orvant::loader::html::flat {

namespace {

// One element being walked: the element (or the top list), where its children stand, and the
// records they gave so far.
struct Frame {
    NodeRef node;                     // the element; for the top list, its first member
    const std::vector<_xmlNode*>* list = nullptr;  // the top list (its children follow one another)
    size_t list_pos = 0;
    _xmlNode* next = nullptr;         // next child to visit
    Records collected;
};

_xmlNode* first_walked(_xmlNode* n) {
    while (n && !is_walked_child(n)) n = n->next;
    return n;
}

// The next child of the frame, moving on to the next member of the top list when one runs out.
_xmlNode* take_child(Frame& f) {
    while (true) {
        if (f.next) {
            _xmlNode* c = f.next;
            f.next = first_walked(c->next);
            return c;
        }
        if (!f.list || f.list_pos >= f.list->size()) return nullptr;
        f.next = first_walked((*f.list)[f.list_pos++]->children);
    }
}

void append(Records& into, Records&& from) {
    if (into.empty()) {
        into = std::move(from);
        return;
    }
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

Records extract_html_element(const orvant::html::DocumentPtr& doc, const std::vector<_xmlNode*>& nodes,
                             const Dict& head, const RemovedTest& removed, size_t table_text) {
    std::vector<Frame> stack;
    Records result;
    size_t level = 1;
    TableBudget budget(table_text);
    auto attr_of = [](NodeRef n) {
        return [n](std::string_view name) { return attribute(n, std::string(name).c_str()); };
    };
    try {
        NodeRef top{&doc, nodes.empty() ? nullptr : nodes.front()};
        if (is_base_element(top, removed)) return handle_base_element(top, head, removed);
        Frame f;
        f.node = top;
        f.list = &nodes;
        stack.push_back(std::move(f));
        while (!stack.empty()) {
            Frame& cur = stack.back();
            level = stack.size();
            if (_xmlNode* child = take_child(cur)) {
                level = stack.size() + 1;
                NodeRef c{&doc, child};
                if (is_base_element(c, removed)) {
                    append(cur.collected, handle_base_element(c, head, removed));
                    continue;
                }
                if (level > max_walk_depth) throw TooDeep();
                Frame next;
                next.node = c;
                next.next = first_walked(child->children);
                stack.push_back(std::move(next));
                continue;
            }
            Records merged = merge_html_elements(tag_name(cur.node), attr_of(cur.node), std::move(cur.collected), head,
                                                   &budget);
            stack.pop_back();
            if (stack.empty())
                result = std::move(merged);
            else
                append(stack.back().collected, std::move(merged));
        }
    } catch (...) {
        auto e = std::current_exception();
        throw WalkError(element_content_prefix, level, e, failure_text(e));
    }
    return result;
}

}  // namespace orvant::loader::html::flat
