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

enum class LeafKind { None, Br, Img, Input, Svg, Audio, Video, Iframe, Embed };

// The leaf handler of a tag (exact, case-sensitive); None for every other tag and for null.
LeafKind leaf_kind(const char* tag);

// A node as the walk meets it: one element or text node of `doc`, or (node null) an empty list.
struct NodeRef {
    const orvant::html::DocumentPtr* doc;
    _xmlNode* node;
};

// Whether the walk stops at the node. Failures of the removed-component test make it a leaf.
bool is_base_element(NodeRef n, const RemovedTest& removed);
// The node's records (none or one); a failure of the removed-component test propagates.
Records handle_base_element(NodeRef n, const Dict& head, const RemovedTest& removed);
// The record of one leaf element of the given kind (none or one).
Records handle_leaf(LeafKind kind, NodeRef n, const Dict& head);
// A text record: `text` and a copy of the page metadata, no tag path.
FlatRecord text_record(std::string text, const Dict& head);
// The source of a media element's first child element: its src and type when both are
// non-empty (only the first child element counts, whatever its tag).
std::optional<std::pair<std::string, std::string>> source_pick(NodeRef first_child);
// The first child element of an element (node null when it has none).
NodeRef first_element_child(NodeRef n);

// Attribute of an element node (nullopt when absent or when the node is not an element).
std::optional<std::string> attribute(NodeRef n, const char* name);
// Tag name of an element node, null for text nodes and the empty list.
const char* tag_name(NodeRef n);

}  // namespace orvant::loader::html::flat
