/*
 * Turns the leaf nodes of a flat HTML walk into records. is_base_element decides where descent
 * stops: at text nodes, non-element nodes, removed elements and leaf tags other than tables.
 * handle_base_element turns such a node into zero or one record carrying the head metadata.
 * handle_leaf formats each leaf kind and tags the record with that kind.
 */
#include "loader/html/flat/html_flat_base_handler.h"

#include <libxml/tree.h>

#include <cstring>
#include <cxxabi.h>

#include "loader/html/utils/string_utils.h"
#include "utils/host_interrupt.h"

namespace orvant::loader::html::flat {

namespace {

// A missing attribute and an empty one are treated alike.
bool non_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

Records one(FlatRecord r) {
    Records out;
    out.push_back(std::move(r));
    return out;
}

Records tagged(std::string text, const char* tag, const model::Metadata& head) {
    FlatRecord r = text_record(std::move(text), head);
    r.set_tags(tag);
    return one(std::move(r));
}

}  // namespace

// Table is mapped to None, so a table is never a leaf here.
LeafKind leaf_kind(const char* tag) {
    LeafKind kind = leaf_tag(tag);
    return kind == LeafKind::Table ? LeafKind::None : kind;
}

FlatRecord text_record(std::string text, const model::Metadata& head) {
    FlatRecord r;
    r.text = std::move(text);
    r.metadata = head;
    return r;
}

bool is_base_element(NodeRef n, const RemovedTest& removed) {
    if (n.node && is_text_node(n.node)) return true;  // a text node has no attributes to read
    // Any other non-element node also stops the descent.
    if (n.node && n.node->type != XML_ELEMENT_NODE) return true;
    const char* tag = tag_name(n);
    // A throwing removed test counts the node as removed. Forced unwinds from thread cancellation
    // and host interrupts still propagate.
    try {
        if (removed && removed(tag, attribute(n, "class"))) return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        rethrow_if_host_interrupt();
        return true;
    }
    // An element is a leaf only when its tag names a leaf kind.
    return leaf_kind(tag) != LeafKind::None;
}

Records handle_base_element(NodeRef n, const model::Metadata& head, const RemovedTest& removed) {
    const char* tag = tag_name(n);
    // A tagless node yields a record only if it is a text node; null content is read as "", and
    // text that is empty after cleaning gives nothing.
    if (!tag) {
        if (!n.node || !is_text_node(n.node)) return {};
        std::string text = clean_text(n.node->content ? reinterpret_cast<const char*>(n.node->content) : "");
        if (text.empty()) return {};
        return one(text_record(std::move(text), head));
    }
    // The removed test is asked again here, and an exception it throws now propagates rather than
    // being caught.
    if (removed && removed(tag, attribute(n, "class"))) return {};
    return handle_leaf(leaf_kind(tag), n, head);
}

// Both src and type must be non-empty, otherwise nothing is picked.
std::optional<std::pair<std::string, std::string>> source_pick(NodeRef first) {
    auto src = attribute(first, "src");
    if (!non_empty(src)) return std::nullopt;
    auto type = attribute(first, "type");
    if (!non_empty(type)) return std::nullopt;
    return std::make_pair(std::move(*src), std::move(*type));
}

Records handle_leaf(LeafKind kind, NodeRef n, const model::Metadata& head) {
    switch (kind) {
        case LeafKind::None:
        case LeafKind::Table: return {};
        // A br gives a bare newline record with no tag.
        case LeafKind::Br: return one(text_record("\n", head));
        case LeafKind::Img: {
            auto alt = attribute(n, "alt");
            auto src = attribute(n, "src");
            if (!non_empty(src)) return {};
            // Alt "cat" and src "c.png" give "[cat](c.png)"; a missing alt gives "[](c.png)".
            return tagged("[" + (non_empty(alt) ? *alt : std::string()) + "](" + *src + ")", "img", head);
        }
        case LeafKind::Iframe:
        case LeafKind::Embed: {
            auto src = attribute(n, "src");
            if (!non_empty(src)) return {};
            return tagged("(" + *src + ")", kind == LeafKind::Iframe ? "iframe" : "embed", head);
        }
        case LeafKind::Input: {
            // Hidden and password fields hold tokens and secrets, not page text.
            if (hides_its_value(n)) return {};
            auto placeholder = attribute(n, "placeholder");
            auto value = attribute(n, "value");
            // A non-empty placeholder wins over the value: placeholder "Name" with value "x" gives
            // "Name".
            const auto& text = non_empty(placeholder) ? placeholder : value;
            if (!non_empty(text)) return {};
            return tagged(*text, "input", head);
        }
        case LeafKind::Svg:
            if (!n.node) return {};  // an empty selection: no markup to show
            // The node's serialized markup is cleaned like any other text.
            return tagged(clean_text(orvant::html::serialize(n.node)), "svg", head);
        case LeafKind::Audio:
        case LeafKind::Video: {
            // The record names its tag by a static name, which outlives the page's nodes.
            const char* tag = tag_name(n);
            if (tag && !std::strcmp(tag, "audio")) tag = "audio";
            if (tag && !std::strcmp(tag, "video")) tag = "video";
            auto src = attribute(n, "src");
            if (non_empty(src)) return tagged(*src, tag, head);
            // Without its own src, only the first element child is tried, and the record's text is
            // that child's src.
            auto picked = source_pick(first_element_child(n));
            if (!picked) return {};
            return tagged(std::move(picked->first), tag, head);
        }
    }
    // Reached only for a kind outside the cases above.
    return {};
}

}  // namespace orvant::loader::html::flat
