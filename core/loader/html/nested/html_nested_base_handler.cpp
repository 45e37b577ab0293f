/*
 * Turns parsed HTML nodes into nested tag records built from Dict and Value. get_element_content
 * walks the node list with its own stack of Frames rather than by recursion. Each child goes
 * through is_base_element. A leaf is expanded by handle_base_element into zero or more records,
 * which are appended to the current frame's content. Any other element pushes a new frame that
 * carries the container record from get_element. When a frame's cursor runs dry, its content list
 * is set on its record, and the record moves into the parent's content, or into the result for the
 * outermost frame.
 */
#include "loader/html/nested/html_nested_base_handler.h"

#include <libxml/tree.h>

#include <cstring>
#include <cxxabi.h>
#include <stdexcept>
#include <utility>

#include "loader/html/utils/string_utils.h"
#include "loader/html/utils/table_utils.h"
#include "utils/host_interrupt.h"

namespace orvant::loader::html::nested {

namespace {

bool non_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

// Unlike add_or_skip, an absent attribute still sets the key, with a null Value, so a "class" key
// is present on every record that uses this.
Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

// An absent attribute leaves the key out entirely, while an empty attribute string is still
// stored.
void add_or_skip(Dict& d, std::string_view key, const std::optional<std::string>& v) {
    if (v) d.set(key, Value(*v));
}

}  // namespace

Dict create_text_dict(std::string message) {
    Dict d;
    d.set("tag", Value("text"));
    d.set("content", Value(std::move(message)));
    return d;
}

bool is_base_element(NodeRef n, const RemovedTest& removed) {
    if (n.node && n.node->type != XML_ELEMENT_NODE) return true;  // text: no attributes to read
    const char* tag = tag_name(n);
    try {
        // A removed test that throws makes the node count as a leaf, so the walk hands it to
        // handle_base_element instead of descending into it. A forced unwind is rethrown, because
        // thread cancellation must not be swallowed.
        if (removed && removed(tag, attribute(n, "class"))) return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return true;
    }
    return leaf_kind(tag) != LeafKind::None;
}

std::vector<Value> handle_base_element(NodeRef n, const RemovedTest& removed, std::string_view page,
                                       const TablePlaces* places) {
    const char* tag = tag_name(n);
    // Without a tag only text nodes give a record, and text that cleans to an empty string gives
    // none.
    if (!tag) {
        if (!n.node || !is_text_node(n.node)) return {};
        std::string text = clean_text(n.node->content ? reinterpret_cast<const char*>(n.node->content) : "");
        if (text.empty()) return {};
        std::vector<Value> out;
        out.emplace_back(create_text_dict(std::move(text)));
        return out;
    }
    auto cls = attribute(n, "class");
    if (removed && removed(tag, cls)) return {};
    LeafKind kind = leaf_kind(tag);
    // Reached only by callers that skip the leaf test; the walk itself never sends a non-leaf
    // here.
    if (kind == LeafKind::None) throw std::runtime_error(std::string("no leaf handler for the tag ") + tag);
    if (kind == LeafKind::Table) {
        TableRecord table = read_table(*n.doc, n.node, page, places);
        std::vector<Value> out;
        // A table refused for its spans is kept as one text record per row, with no table record
        // around them.
        if (table.refused) {
            for (auto& text : table.row_texts) out.emplace_back(create_text_dict(std::move(text)));
            return out;
        }
        Dict d;
        d.set("tag", Value("table"));
        // (the record moves into the list: an initializer list would copy it)
        List content;
        content.items.push_back(std::move(table).to_value());
        d.set("content", Value(std::move(content)));
        d.set("class", opt(cls));
        out.emplace_back(std::move(d));
        return out;
    }
    // An empty optional from the handler, for example an img without a src, drops the element from
    // its parent's content.
    auto rec = handle_leaf(kind, n);
    if (!rec) return {};
    rec->set("class", opt(cls));
    std::vector<Value> out;
    out.emplace_back(std::move(*rec));
    return out;
}

Dict handle_source(NodeRef first_child) {
    Dict d;
    d.set("tag", Value("source"));
    auto src = attribute(first_child, "src");
    // Both src and type must be present and non-empty; otherwise only the bare {"tag": "source"}
    // comes back.
    if (!non_empty(src)) return d;
    auto type = attribute(first_child, "type");
    if (!non_empty(type)) return d;
    d.set("src", Value(*src));
    d.set("type", Value(*type));
    return d;
}

std::optional<Dict> handle_leaf(LeafKind kind, NodeRef n) {
    Dict d;
    switch (kind) {
        case LeafKind::None: return std::nullopt;
        case LeafKind::Br:
            d.set("tag", Value("br"));
            d.set("content", Value("\n"));
            return d;
        case LeafKind::Table: {
            if (!n.node) return std::nullopt;  // an empty selection: no table to read
            d.set("tag", Value("table"));
            // This path has no places and no refusal handling. handle_base_element reads tables
            // itself, so only direct callers of handle_leaf reach it.
            d.set("content", Value::list({table_record(*n.doc, n.node)}));
            return d;
        }
        case LeafKind::Img: {
            d.set("tag", Value("img"));
            add_or_skip(d, "alt", attribute(n, "alt"));
            auto src = attribute(n, "src");
            // The alt set above is discarded along with the record when src is missing or empty.
            if (!non_empty(src)) return std::nullopt;
            d.set("src", Value(*src));
            return d;
        }
        case LeafKind::Audio:
        case LeafKind::Video: {
            d.set("tag", Value(tag_name(n)));
            add_or_skip(d, "src", attribute(n, "src"));
            // The first child's source is used only when the element has no src attribute at all;
            // an empty src attribute blocks the fallback.
            Dict fallback = handle_source(first_element_child(n));
            if (!d.contains("src"))
                if (const Value* s = fallback.find("src")) d.set("src", *s);
            return d;
        }
        case LeafKind::Iframe:
        case LeafKind::Embed:
            d.set("tag", Value(kind == LeafKind::Iframe ? "iframe" : "embed"));
            add_or_skip(d, "src", attribute(n, "src"));
            return d;
        case LeafKind::Input: {
            // Hidden and password fields hold tokens and secrets, not page text.
            if (hides_its_value(n)) return std::nullopt;
            auto placeholder = attribute(n, "placeholder");
            auto value = attribute(n, "value");
            // A non-empty placeholder wins. For example, placeholder="" with value="x" gives "x",
            // and an empty value still gives a record, while a missing value gives none.
            const auto& text = non_empty(placeholder) ? placeholder : value;
            if (!text) return std::nullopt;
            d.set("tag", Value("input"));
            d.set("content", Value::list({Value(create_text_dict(*text))}));
            return d;
        }
        case LeafKind::Svg:
            if (!n.node) return std::nullopt;  // an empty selection: no markup to show
            d.set("tag", Value("svg"));
            d.set("content", Value(clean_text(orvant::html::serialize(n.node))));
            return d;
    }
    return std::nullopt;
}

Dict get_element(NodeRef n) {
    auto cls = attribute(n, "class");
    const char* tag = tag_name(n);
    Dict d;
    // Only an "a" element gets "href"; a node without a tag gets a null "tag".
    if (tag && !std::strcmp(tag, "a")) {
        d.set("tag", Value("a"));
        add_or_skip(d, "href", attribute(n, "href"));
    } else {
        d.set("tag", tag ? Value(tag) : Value());
    }
    d.set("class", opt(cls));
    return d;
}

namespace {

// One open container: the cursor over its remaining children, its record, and the content
// collected from the children handled so far.
struct Frame {
    ChildCursor children;
    Dict record;
    List content;
};

}  // namespace

std::vector<Value> get_element_content(const orvant::html::DocumentPtr& doc, const std::vector<_xmlNode*>& nodes,
                                       const RemovedTest& removed, std::string_view page, bool own_page) {
    std::vector<Frame> stack;
    std::vector<Value> result;
    // The nesting level reported on failure is stack.size()-1 while a frame is being closed and
    // stack.size() while one of its children is handled. The +1 below makes the outermost list
    // level 1.
    size_t level = 0;
    std::optional<TablePlaces> own_places;
    try {
        // Table places are read once for the whole page before any table frees rows.
        if (own_page) own_places = table_places(doc->root());
        const TablePlaces* places = own_places ? &*own_places : nullptr;
        NodeRef top{&doc, nodes.empty() ? nullptr : nodes.front()};
        // A leaf at the top returns its leaf records directly, with no container record around
        // them.
        if (is_base_element(top, removed)) return handle_base_element(top, removed, page, places);
        // The outermost frame iterates the given node list itself, while its record comes from the
        // first node.
        stack.push_back(Frame{ChildCursor(&nodes), get_element(top), {}});
        while (!stack.empty()) {
            Frame& cur = stack.back();
            level = stack.size() - 1;
            if (_xmlNode* child = cur.children.take()) {
                level = stack.size();
                NodeRef c{&doc, child};
                if (is_base_element(c, removed)) {
                    for (auto& r : handle_base_element(c, removed, page, places)) cur.content.items.push_back(std::move(r));
                    continue;
                }
                // The depth is checked before pushing, so a page deeper than max_walk_depth fails
                // as TooDeep, which the catch below wraps into a WalkError.
                if (level >= max_walk_depth) throw TooDeep();
                stack.push_back(Frame{ChildCursor(child), get_element(c), {}});
                continue;
            }
            cur.record.set("content", Value(std::move(cur.content)));
            Value done(std::move(cur.record));
            stack.pop_back();
            if (stack.empty())
                result.push_back(std::move(done));
            else
                stack.back().content.items.push_back(std::move(done));
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Host interrupts propagate as they are; every other failure becomes one WalkError
        // carrying the level, the original exception and the page.
        rethrow_if_host_interrupt();
        auto e = std::current_exception();
        throw WalkError(element_content_prefix, level + 1, e, failure_text(e), page);
    }
    return result;
}

}  // namespace orvant::loader::html::nested
