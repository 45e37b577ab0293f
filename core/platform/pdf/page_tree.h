// A document's page tree learnt once, for reading its pages one by one.
//
// MuPDF finds page n by walking the page tree from its root, skipping whole nodes by their
// /Count, and keeps every object it passes in the document's cache: reading a document page by
// page walks the kids before each page again, and a thread that reads a page near the end holds
// every page object before it. A document read page by page learns its pages' objects once
// instead, in order, lets the page objects go from the cache, and lets each one go again once its
// page is read.
//
// The learnt order is used only for a tree in which it is MuPDF's own answer for every page: each
// node's /Count the number of pages beneath it, no node met twice, every page an indirect object,
// and as many pages as the document counts. Any other tree keeps MuPDF's own lookup.
#pragma once

#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace orvant::pdf {

struct PageRef {
    int num = 0, gen = 0;
};

// Every page's object in page order, when walking the page tree of `doc` (of `page_count` pages)
// in order finds MuPDF's own answer for each page; else none. Throws only for want of memory.
std::vector<PageRef> learn_page_tree(fz_context* ctx, pdf_document* doc, int page_count);

// The page numbers (0-based, ascending) at which MuPDF's lookup finds a page in `doc`'s tree, for
// a document that counts `page_count` pages: all of them for a tree whose /Count entries hold, fewer
// when they say more pages than the tree holds (a lookup past the real kids fails). Slots are laid
// out as MuPDF's lookup skips them: a node takes its /Count, a page one. None, with `known` false,
// when it cannot tell (a negative /Count, an object MuPDF fails on, a tree too large or too
// deep to go through in bounded work): every number may hold a page then. Throws only for want
// of memory.
std::vector<int> findable_pages(fz_context* ctx, pdf_document* doc, int page_count, bool* known);

// Lets the document's cached copy of object `num` go when nothing but the cache holds it and it
// stands on its own in the file (MuPDF reads it again from there when asked for it; an object
// kept in an object stream stays, as reading it again would unpack its whole stream). Any number
// may be given: one the document's cross-reference table does not hold is left alone.
void forget_object(fz_context* ctx, pdf_document* doc, int num);

}  // namespace orvant::pdf
