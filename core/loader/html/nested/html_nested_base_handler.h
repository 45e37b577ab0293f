// The nested HTML walk and its leaves: the body of a parsed page as nested tag records, each
// element with the records of its own text nodes and child elements under "content".
//
// Leaves (text nodes, removed components, and the elements table, br, img, input, svg, audio,
// video, iframe and embed) become zero or one leaf record; every other element one container
// record. The walk keeps its own stack; a page nested deeper than max_walk_depth fails. A failure
// ends the walk as one WalkError naming the nesting level (the body list being level 1) and the
// page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "loader/html/html_walk.h"
#include "loader/html/utils/table_utils.h"
#include "platform/html/html_document.h"
#include "value/value.h"

namespace orvant::loader::html::nested {

inline constexpr std::string_view element_content_prefix = "Failed to get element content: ";

using LeafKind = LeafTag;
inline LeafKind leaf_kind(const char* tag) { return leaf_tag(tag); }

bool is_base_element(NodeRef n, const RemovedTest& removed);
// The leaf record of a node the leaf test accepted (none or one). A table whose spans would blow
// it up gives a text record per row instead (`page` names the page in the warning).
// Given `places` (table_places of the page, read before any table was freed), a table's rows are
// freed once read.
std::vector<Value> handle_base_element(NodeRef n, const RemovedTest& removed, std::string_view page = {},
                                       const TablePlaces* places = nullptr);
// The record a leaf handler makes, without "class"; none when the element yields no record.
std::optional<Dict> handle_leaf(LeafKind kind, NodeRef n);
// {"tag": "source"} with "src" and "type" when the first child element has both, non-empty.
Dict handle_source(NodeRef first_child);
Dict create_text_dict(std::string message);

// The container record of an element, without "content": "tag", "href" (links with an href),
// "class".
Dict get_element(NodeRef n);

// The records of the node list (one container record, or the leaf records of a leaf). On a page
// that nothing else reads (`own_page`), the walk frees the nodes of each table row once it has
// read them, so that a large table's tree and its grid are not held at once.
std::vector<Value> get_element_content(const orvant::html::DocumentPtr& doc, const std::vector<_xmlNode*>& nodes,
                                       const RemovedTest& removed, std::string_view page = {}, bool own_page = false);

}  // namespace orvant::loader::html::nested
