// The leaves of the flat HTML walk: text nodes, removed components and the elements br, img,
// input, svg, audio, video, iframe and embed. A leaf becomes zero or one record; the walk never
// looks inside it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "loader/html/flat/html_flat_merger.h"
#include "loader/html/html_walk.h"
#include "platform/html/html_document.h"

namespace orvant::loader::html::flat {

using LeafKind = LeafTag;

// The leaf handler of a tag (exact, case-sensitive); None for tables, every other tag and null.
LeafKind leaf_kind(const char* tag);

// Whether the walk stops at the node. Failures of the removed-component test make it a leaf.
bool is_base_element(NodeRef n, const RemovedTest& removed);
// The node's records (none or one); a failure of the removed-component test propagates.
Records handle_base_element(NodeRef n, const model::Metadata& head, const RemovedTest& removed);
// The record of one leaf element of the given kind (none or one).
Records handle_leaf(LeafKind kind, NodeRef n, const model::Metadata& head);
// A text record: `text` and a copy of the page metadata, no tag path.
FlatRecord text_record(std::string text, const model::Metadata& head);
// The source of a media element's first child element: its src and type when both are
// non-empty (only the first child element counts, whatever its tag).
std::optional<std::pair<std::string, std::string>> source_pick(NodeRef first_child);


}  // namespace orvant::loader::html::flat
