// What both HTML loader walks share: the removed-component test they are given, the error that
// ends a walk, and the depth guard.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/html_document.h"

namespace orvant::loader::html {

// Whether an element is dropped with everything inside it: its tag name and its whole class
// attribute (nullopt when it has none). May throw (a caller's rules run here).
using RemovedTest = std::function<bool(const char* tag, const std::optional<std::string>& cls)>;

// The deepest element nesting a walk follows; a deeper page fails the load.
inline constexpr size_t max_walk_depth = 512;

// The failure that ends a walk: `cause` was raised at nesting level `level` (the body list being
// level 1; 0 for a failure outside the walk, which names no place) of the page whose source is
// `page`. The message says it once: the walk's prefix, the
// cause's text, then where ("at nesting level 3 of page https://..."). The host sees one
// HtmlLoadException caused by `cause`.
class WalkError : public std::exception {
public:
    WalkError(std::string_view prefix, size_t level, std::exception_ptr cause, std::string cause_text,
              std::string_view page = {});
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    size_t level() const { return level_; }
    const std::exception_ptr& cause() const { return cause_; }
    const std::string& cause_text() const { return cause_text_; }
    // The prefix of a caller of the walk in front of the message.
    void wrap_in(std::string_view outer_prefix);

private:
    size_t level_;
    std::exception_ptr cause_;
    std::string cause_text_;
    std::string message_;
};

// Raised (as a WalkError cause) when a page nests deeper than max_walk_depth.
struct TooDeep : std::runtime_error {
    TooDeep();
};

// Text of a caught failure as the walk's message shows it (what() of a C++ exception, "out of
// memory" for a failed allocation; the binding layer installs a hook that gives str() of a host
// exception, or its type's name when that is empty).
std::string failure_text(const std::exception_ptr& e);
void set_failure_text_hook(std::function<std::optional<std::string>(const std::exception_ptr&)> hook);

// Nodes of an element a walk visits: its text nodes and child elements in document order.
bool is_text_node(const _xmlNode* n);
bool is_walked_child(const _xmlNode* n);

// A node as a walk meets it: one element or text node of `doc`, or (node null) an empty list.
struct NodeRef {
    const orvant::html::DocumentPtr* doc;
    _xmlNode* node;
};

// Tag name of an element, null for text nodes and the empty list.
const char* tag_name(NodeRef n);
// An attribute of an element as the page gives it; nullopt when absent or not an element.
std::optional<std::string> attribute(NodeRef n, const char* name);
// The first child element (node null when there is none).
NodeRef first_element_child(NodeRef n);
// An input whose type is "hidden" or "password" (in any case): its value is a token or a secret.
bool hides_its_value(NodeRef input);

// The elements a walk does not descend into (the flat walk descends into tables).
enum class LeafTag { None, Table, Br, Img, Input, Svg, Audio, Video, Iframe, Embed };
LeafTag leaf_tag(const char* tag);

// The nodes a walk visits below an element (or below each member of a list in turn): text nodes
// and child elements, in document order. A packed row (html_document.h) is unpacked first; for a
// walk that frees what it has read (`consume`), a child at a time, each child freed when the next
// is taken.
class ChildCursor {
public:
    explicit ChildCursor(_xmlNode* element, bool consume = false);
    explicit ChildCursor(const std::vector<_xmlNode*>* list) : list_(list) {}
    _xmlNode* take();

private:
    const std::vector<_xmlNode*>* list_ = nullptr;
    size_t pos_ = 0;
    _xmlNode* next_ = nullptr;
    std::optional<orvant::html::RowReader> row_;
};

// The body elements of a page, in document order.
std::vector<_xmlNode*> body_elements(const orvant::html::Document& doc);

}  // namespace orvant::loader::html
