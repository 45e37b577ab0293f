// The flat HTML walk: the body of a parsed page, depth first in document order, into flat records.
// Leaves become records (html_flat_base_handler.h); on the way back up every element joins or
// passes on its children's records (html_flat_merger.h).
//
// The walk keeps its own stack, so a deep page costs no native stack; a page nested deeper than
// max_walk_depth fails. Any failure ends the walk as one WalkError naming the nesting level (the
// body list being level 1) and the page's source.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "loader/html/flat/html_flat_merger.h"
#include "loader/html/html_walk.h"
#include "platform/html/html_document.h"

namespace orvant::loader::html::flat {

inline constexpr std::string_view element_content_prefix = "Failed to get element content: ";

// Tag names a walk keeps for its records, when the page's nodes may go before the records do.
using TagNames = std::unordered_set<std::string>;

// The records of the given node list (the body elements of a page, or one node as a list of
// one); `head` is the page metadata every record copies.
// `page_bytes` is the size of the page's markup, which sets the walk's table text budget
// (table_text_budget) and its padding bound (table_padding.h).
// Given `names` (which must outlive the records), the records name their tags by its entries, and
// the walk frees the nodes inside each element once it has their records (inside a table before
// the table is built), so that the records take the place of the tree and a large table's tree
// and its grid are not held at once. Only for a page nothing else reads.
Records extract_html_element(const orvant::html::DocumentPtr& doc, const std::vector<_xmlNode*>& nodes,
                             const model::Metadata& head, const RemovedTest& removed, size_t page_bytes,
                             TagNames* names = nullptr);

}  // namespace orvant::loader::html::flat
