// A document's pages as its page tree leads to them, learnt once when the document is opened.
//
// A page tree node's /Count is no size: files write it wrong (negative, zero, past 2^31, or short
// of the pages beneath), and MuPDF's own lookup trusts it, skipping whole nodes by it. The pages
// are what the nodes' /Kids lead to, each page object once, in the order a depth-first walk first
// meets them. Nodes and pages are told apart the way MuPDF's lookup tells them; a kid that is no
// node is a page when it is a dictionary whose /Type, if any, is /Page (the page reader's own test).
//
// The walk reads each object once, so a file's pages cost time and memory in proportion to the
// file: a kid met before (a page or node the walk already read: a page named again, a node shared
// by several nodes or among its own kids) is not read again, and a node's /Kids array met before
// (shared by two nodes) is not walked again. Those kids, the kids that are no page (null, no
// dictionary, a dictionary of another /Type, an object the file does not hold), nodes deeper than
// a fixed depth and kids past a fixed number read are left out, counted by reason in one text. A
// kid naming an object the file lists but MuPDF cannot read (a damaged page dictionary) is a page
// that cannot be read: it keeps its place, so the pages after it keep their numbers.
//
// The walk also keeps what each node hands down to the pages beneath it (page_view), so a page's
// inherited attributes come from the nodes the walk met it under, as pdfminer reads them.
//
// Where the walk finds what MuPDF's lookup would find at every page number, the document is left
// as it is. Elsewhere the document's page tree is replaced in memory (never in the file) by one
// whose counts hold, whose nodes are objects of their own and whose leaves are the pages found,
// so MuPDF's own page calls (pdf_count_pages, pdf_lookup_page_obj, pdf_load_page) agree with the
// walk.
#pragma once

#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace orvant::pdf {

struct PageRef {
    int num = 0, gen = 0;  // the page's object; num 0 for a kid written as a direct object
    int node = -1;         // its node in PageTree::nodes (the node the walk met it under)
};

// What a node of the page tree hands down to the pages beneath it: its own Resources, MediaBox,
// CropBox and Rotate, or, where it sets none, those its own node handed down (kept references,
// null for none).
struct InheritedAttributes {
    pdf_obj* values[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Owns the MuPDF objects it holds (dropped with it, in the context it was made in).
struct PageTree {
    std::vector<PageRef> pages;  // the page objects the tree's nodes lead to, once each, in order
    std::string left_out;        // how many kids were left out and why, empty when none were
    bool too_deep = false;       // whether nodes nested past the walk's depth were left out
    // The nodes entered, in the order entered.
    std::vector<InheritedAttributes> nodes;
    // The pages as the kids name them, one item per page: a reference, or the page's dictionary
    // where a kid writes it in place.
    pdf_obj* leaves = nullptr;
    fz_context* ctx = nullptr;
    // What the nodes up the pages' /Parent chains hand down (parent_attributes), learnt as pages
    // ask for it: by node object, where a node has one.
    mutable std::deque<InheritedAttributes> climbed;
    mutable std::unordered_map<int, size_t> climbed_at;

    PageTree() = default;
    PageTree(PageTree&& other) noexcept { *this = std::move(other); }
    PageTree& operator=(PageTree&& other) noexcept;
    PageTree(const PageTree&) = delete;
    PageTree& operator=(const PageTree&) = delete;
    ~PageTree() { clear(); }
    void clear();
};

// Learns `doc`'s pages and makes MuPDF's page tree agree with them (see above). The page objects
// read on the way stay in the document's cache, where MuPDF's own lookup finds them. Throws
// std::runtime_error with MuPDF's message when MuPDF fails outside any one kid (for want of
// memory).
PageTree settle_page_tree(fz_context* ctx, pdf_document* doc);

// What page `number` of `tree` inherits through its /Parent chain, as MuPDF and PyMuPDF read it:
// each attribute from the nearest node up the chain that sets it. The chain is followed however
// long it is (MuPDF gives up past a hundred parents) and ends at a node met before on it or one
// that cannot be read; what each node hands down is learnt once, so the pages of a file cost one
// climb of each node. The values belong to `tree`. Call outside fz_try: MuPDF's failures are
// caught here.
const InheritedAttributes& parent_attributes(fz_context* ctx, const PageTree& tree, int number);

// Page `number` of `tree` as a dictionary of its own (a direct object; the caller drops it): the
// page object's entries less /Parent, with the attributes a page inherits (Resources, MediaBox,
// CropBox, Rotate) that it does not set itself taken from `inherited`, or, without it, from the
// nodes the walk met it under (as pdfminer reads them). So whatever reads it (MuPDF's own page
// calls included) never climbs the page's /Parent chain, however deep the tree. Throws, as MuPDF
// does (call inside fz_try), when the page list names no page there (the object is no page
// dictionary, or is no longer one once MuPDF rebuilt the file).
pdf_obj* page_view(fz_context* ctx, const PageTree& tree, int number, const InheritedAttributes* inherited = nullptr);

// MuPDF's page object for a page view (page_view), loaded by MuPDF's own page loader without a
// lookup of its number from the root of the page tree: for the time of the load the document's
// trailer is a stand-in whose page tree is one node whose one kid is the view. The document is not
// edited, so the appearances MuPDF makes for the page's annotations as it loads them hold for the
// page's life. Call inside fz_try; the caller drops the page.
pdf_page* load_page_view(fz_context* ctx, pdf_document* doc, pdf_obj* view);

// Lets the cached page objects of `tree` go (forget_object), for a reader that finds its pages
// through the tree's objects rather than through MuPDF's lookup.
void forget_pages(fz_context* ctx, pdf_document* doc, const PageTree& tree);

// Lets the document's cached copy of object `num` go when nothing but the cache holds it and it
// stands on its own in the file (MuPDF reads it again from there when asked for it; an object
// kept in an object stream stays, as reading it again would unpack its whole stream). Any number
// may be given: one the document's cross-reference table does not hold is left alone.
void forget_object(fz_context* ctx, pdf_document* doc, int num);

}  // namespace orvant::pdf
