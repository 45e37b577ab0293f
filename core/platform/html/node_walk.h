// The iterative walk over a parsed page's nodes that the document layer and the table readers share.
#pragma once

#include <libxml/tree.h>

#include "platform/html/html_document.h"

namespace orvant::html {

// Calls f(node) for every descendant of `top` in document order, without recursion; f returns
// false to skip a node's children. With `unpack`, packed rows (top included) are unpacked on the
// way, so that their cells are walked too; without, their cells stay unread.
template <bool unpack, class F>
void walk_descendants(xmlNodePtr top, F&& f) {
    if constexpr (unpack) unpack_row(top);
    xmlNodePtr n = top->children;
    while (n) {
        if constexpr (unpack) unpack_row(n);
        bool down = f(n);
        if (down && n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && !n->next) {
            n = n->parent;
            if (n == top) return;
        }
        if (n) n = n->next;
    }
}

}  // namespace orvant::html
