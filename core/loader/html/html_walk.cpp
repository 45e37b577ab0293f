#include "loader/html/html_walk.h"

#include <libxml/tree.h>

#include <cstring>
#include <new>
#include <utility>

namespace orvant::loader::html {

namespace {
std::function<std::optional<std::string>(const std::exception_ptr&)>& hook() {
    static std::function<std::optional<std::string>(const std::exception_ptr&)> h;
    return h;
}
}  // namespace

WalkError::WalkError(std::string_view prefix, size_t levels, std::exception_ptr cause, std::string cause_text)
    : prefix_(prefix), levels_(levels), cause_(std::move(cause)), cause_text_(std::move(cause_text)) {
    message_.reserve(prefix_.size() * levels_ + cause_text_.size());
    for (size_t i = 0; i < levels_; ++i) message_ += prefix_;
    message_ += cause_text_;
}

TooDeep::TooDeep()
    : std::runtime_error("the page nests elements more than " + std::to_string(max_walk_depth) + " levels deep") {}

void set_failure_text_hook(std::function<std::optional<std::string>(const std::exception_ptr&)> h) {
    hook() = std::move(h);
}

std::string failure_text(const std::exception_ptr& e) {
    if (hook())
        if (auto text = hook()(e)) return *text;
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return "";
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown error";
    }
}

std::optional<std::string> element_attribute(const orvant::html::DocumentPtr& doc, _xmlNode* element, const char* name) {
    return orvant::html::Selector(doc, element).attr(name);
}

bool is_text_node(const _xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

bool is_walked_child(const _xmlNode* n) { return n->type == XML_ELEMENT_NODE || is_text_node(n); }

std::vector<_xmlNode*> body_elements(const orvant::html::Document& doc) {
    std::vector<_xmlNode*> out;
    // Iterative pre-order walk over the elements of the page.
    _xmlNode* n = doc.root();
    while (n) {
        if (n->type == XML_ELEMENT_NODE && !std::strcmp(reinterpret_cast<const char*>(n->name), "body"))
            out.push_back(n);
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n && !n->next) {
            n = n->parent;
            if (n == doc.root()->parent || n == nullptr) return out;
        }
        if (n) n = n->next;
    }
    return out;
}

}  // namespace orvant::loader::html
