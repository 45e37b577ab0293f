#include "loader/html/nested/html_nested_base_handler.h"

#include <libxml/tree.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "loader/html/utils/string_utils.h"
#include "loader/html/utils/table_utils.h"

namespace orvant::loader::html::nested {

namespace {

bool non_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

void add_or_skip(Dict& d, std::string_view key, const std::optional<std::string>& v) {
    if (v) d.set(key, Value(*v));
}

_xmlNode* first_element_child(_xmlNode* n) {
    _xmlNode* c = n ? n->children : nullptr;
    while (c && c->type != XML_ELEMENT_NODE) c = c->next;
    return c;
}

_xmlNode* first_walked(_xmlNode* n) {
    while (n && !is_walked_child(n)) n = n->next;
    return n;
}

}  // namespace

LeafKind leaf_kind(const char* tag) {
    if (!tag) return LeafKind::None;
    if (!std::strcmp(tag, "table")) return LeafKind::Table;
    if (!std::strcmp(tag, "br")) return LeafKind::Br;
    if (!std::strcmp(tag, "img")) return LeafKind::Img;
    if (!std::strcmp(tag, "input")) return LeafKind::Input;
    if (!std::strcmp(tag, "svg")) return LeafKind::Svg;
    if (!std::strcmp(tag, "audio")) return LeafKind::Audio;
    if (!std::strcmp(tag, "video")) return LeafKind::Video;
    if (!std::strcmp(tag, "iframe")) return LeafKind::Iframe;
    if (!std::strcmp(tag, "embed")) return LeafKind::Embed;
    return LeafKind::None;
}

const char* tag_name(NodeRef n) {
    if (!n.node || n.node->type != XML_ELEMENT_NODE) return nullptr;
    return reinterpret_cast<const char*>(n.node->name);
}

std::optional<std::string> attribute(NodeRef n, const char* name) {
    if (!n.node || n.node->type != XML_ELEMENT_NODE) return std::nullopt;
    return element_attribute(*n.doc, n.node, name);
}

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
        if (removed && removed(tag, attribute(n, "class"))) return true;
    } catch (...) {
        return true;
    }
    return leaf_kind(tag) != LeafKind::None;
}

std::vector<Value> handle_base_element(NodeRef n, const RemovedTest& removed) {
    const char* tag = tag_name(n);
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
    if (kind == LeafKind::None) throw std::runtime_error(std::string("no leaf handler for the tag ") + tag);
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
            d.set("tag", Value("table"));
            d.set("content", Value::list({table_record(*n.doc, n.node)}));
            return d;
        }
        case LeafKind::Img: {
            d.set("tag", Value("img"));
            add_or_skip(d, "alt", attribute(n, "alt"));
            auto src = attribute(n, "src");
            if (!non_empty(src)) return std::nullopt;
            d.set("src", Value(*src));
            return d;
        }
        case LeafKind::Audio:
        case LeafKind::Video: {
            d.set("tag", Value(tag_name(n)));
            add_or_skip(d, "src", attribute(n, "src"));
            Dict fallback = handle_source(NodeRef{n.doc, first_element_child(n.node)});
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
            auto type = attribute(n, "type");
            if (type && (ascii_iequals(*type, "hidden") || ascii_iequals(*type, "password"))) return std::nullopt;
            auto placeholder = attribute(n, "placeholder");
            auto value = attribute(n, "value");
            const auto& text = non_empty(placeholder) ? placeholder : value;
            if (!text) return std::nullopt;
            d.set("tag", Value("input"));
            d.set("content", Value::list({Value(create_text_dict(*text))}));
            return d;
        }
        case LeafKind::Svg:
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

struct Frame {
    NodeRef node;
    const std::vector<_xmlNode*>* list = nullptr;
    size_t list_pos = 0;
    _xmlNode* next = nullptr;
    Dict record;
    List content;
};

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

}  // namespace

std::vector<Value> get_element_content(const orvant::html::DocumentPtr& doc, const std::vector<_xmlNode*>& nodes,
                                       const RemovedTest& removed) {
    std::vector<Frame> stack;
    std::vector<Value> result;
    size_t level = 0;
    try {
        NodeRef top{&doc, nodes.empty() ? nullptr : nodes.front()};
        if (is_base_element(top, removed)) return handle_base_element(top, removed);
        Frame f;
        f.node = top;
        f.list = &nodes;
        f.record = get_element(top);
        stack.push_back(std::move(f));
        while (!stack.empty()) {
            Frame& cur = stack.back();
            level = stack.size() - 1;
            if (_xmlNode* child = take_child(cur)) {
                level = stack.size();
                NodeRef c{&doc, child};
                if (is_base_element(c, removed)) {
                    for (auto& r : handle_base_element(c, removed)) cur.content.items.push_back(std::move(r));
                    continue;
                }
                if (level >= max_walk_depth) throw TooDeep();
                Frame next;
                next.node = c;
                next.record = get_element(c);
                next.next = first_walked(child->children);
                stack.push_back(std::move(next));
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
    } catch (...) {
        auto e = std::current_exception();
        throw WalkError(element_content_prefix, level + 1, e, failure_text(e));
    }
    return result;
}

}  // namespace orvant::loader::html::nested
