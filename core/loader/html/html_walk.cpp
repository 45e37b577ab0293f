/*
 * Holds the helpers both walks share: the WalkError message, the failure-text hook with its
 * fallbacks, queries on libxml2 nodes, the leaf-tag table, the cursor that hands a walk its nodes,
 * and the search for body elements. failure_text asks the hook first, so whether it is installed
 * decides how host exceptions read. ChildCursor reads an element's children, the members of a list
 * one after another, or a packed row through RowReader.
 */
#include "loader/html/html_walk.h"

#include <libxml/tree.h>

#include <cstring>
#include <new>
#include <utility>

namespace orvant::loader::html {

namespace {
// A function-local static, so the hook exists at first use; it stays empty until
// set_failure_text_hook is called.
std::function<std::optional<std::string>(const std::exception_ptr&)>& hook() {
    static std::function<std::optional<std::string>(const std::exception_ptr&)> h;
    return h;
}
}  // namespace

WalkError::WalkError(std::string_view prefix, size_t level, std::exception_ptr cause, std::string cause_text,
                     std::string_view page)
    : level_(level), cause_(std::move(cause)), cause_text_(std::move(cause_text)) {
    // With prefix "Load failed: ", cause text "boom", level 3 and page "p", the message is "Load
    // failed: boom (at nesting level 3 of page p)"; level 0 stops after "boom", and only the first
    // 2000 bytes of the page are kept.
    message_ = std::string(prefix) + cause_text_;
    if (level_ == 0) return;
    message_ += " (at nesting level " + std::to_string(level_);
    if (!page.empty()) message_ += " of page " + std::string(page.substr(0, 2000));
    message_ += ")";
}

// Only the message changes; level and cause text stay as built, and each later call puts its
// prefix outermost.
void WalkError::wrap_in(std::string_view outer_prefix) { message_.insert(0, outer_prefix); }

TooDeep::TooDeep()
    : std::runtime_error("the page nests elements more than " + std::to_string(max_walk_depth) + " levels deep") {}

void set_failure_text_hook(std::function<std::optional<std::string>(const std::exception_ptr&)> h) {
    hook() = std::move(h);
}

std::string failure_text(const std::exception_ptr& e) {
    // A hook that gives nullopt lets the failure fall through to the cases below.
    if (hook())
        if (auto text = hook()(e)) return *text;
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown error";
    }
}

const char* tag_name(NodeRef n) {
    // Null nodes and non-elements give null, which leaf_tag maps to None.
    if (!n.node || n.node->type != XML_ELEMENT_NODE) return nullptr;
    return reinterpret_cast<const char*>(n.node->name);
}

std::optional<std::string> attribute(NodeRef n, const char* name) {
    if (!n.node || n.node->type != XML_ELEMENT_NODE) return std::nullopt;
    return orvant::html::Selector(*n.doc, n.node).attr(name);
}

NodeRef first_element_child(NodeRef n) {
    // Text, comments and other node kinds are skipped; with no element child the result keeps
    // `n.doc` and has a null node.
    xmlNode* child = n.node && n.node->type == XML_ELEMENT_NODE ? n.node->children : nullptr;
    while (child && child->type != XML_ELEMENT_NODE) child = child->next;
    return NodeRef{n.doc, child};
}

bool hides_its_value(NodeRef input) {
    auto type = attribute(input, "type");
    if (!type) return false;
    // Only ASCII letters are lowered: "PASSWORD" and "Hidden" match, while " hidden" with a space
    // does not.
    std::string t = *type;
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return t == "hidden" || t == "password";
}

LeafTag leaf_tag(const char* tag) {
    static const std::pair<const char*, LeafTag> table[] = {
        {"table", LeafTag::Table}, {"br", LeafTag::Br},         {"img", LeafTag::Img},
        {"input", LeafTag::Input}, {"svg", LeafTag::Svg},       {"audio", LeafTag::Audio},
        {"video", LeafTag::Video}, {"iframe", LeafTag::Iframe}, {"embed", LeafTag::Embed}};
    // Matching is exact and case-sensitive, so "TABLE" gives None, as does a null tag.
    if (!tag) return LeafTag::None;
    for (const auto& [name, kind] : table)
        if (!std::strcmp(tag, name)) return kind;
    return LeafTag::None;
}

namespace {
_xmlNode* first_walked(_xmlNode* n) {
    while (n && !is_walked_child(n)) n = n->next;
    return n;
}
}  // namespace

// A packed row is unpacked as the walk enters it, or read a child at a time.
ChildCursor::ChildCursor(_xmlNode* element, bool consume) {
    // The RowReader is used only for a consuming walk on a packed row; any other element is
    // unpacked in place so its ordinary children can be followed.
    if (consume && orvant::html::is_packed_row(element)) {
        row_.emplace(element);
        return;
    }
    orvant::html::unpack_row(element);
    next_ = first_walked(element->children);
}

_xmlNode* ChildCursor::take() {
    if (row_) return row_->next();  // a packed row holds only cells and texts
    while (true) {
        if (next_) {
            _xmlNode* c = next_;
            next_ = first_walked(c->next);
            return c;
        }
        // In list mode `next_` starts null, so the first take goes to the list; each member is
        // unpacked, then its walked children read, and a member with none is passed over by
        // looping.
        if (!list_ || pos_ >= list_->size()) return nullptr;
        _xmlNode* member = (*list_)[pos_++];
        orvant::html::unpack_row(member);
        next_ = first_walked(member->children);
    }
}

bool is_text_node(const _xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

bool is_walked_child(const _xmlNode* n) { return n->type == XML_ELEMENT_NODE || is_text_node(n); }

std::vector<_xmlNode*> body_elements(const orvant::html::Document& doc) {
    std::vector<_xmlNode*> out;
    // Iterative pre-order walk over the elements of the page.
    _xmlNode* n = doc.root();
    while (n) {
        // Every element named body is kept, one nested in another too, since the walk goes on into
        // its children.
        if (n->type == XML_ELEMENT_NODE && !std::strcmp(reinterpret_cast<const char*>(n->name), "body"))
            out.push_back(n);
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n && !n->next) {
            n = n->parent;
            // Climbing past the root ends the search, so nodes beside the root are never visited.
            if (n == doc.root()->parent || n == nullptr) return out;
        }
        if (n) n = n->next;
    }
    return out;
}

}  // namespace orvant::loader::html
