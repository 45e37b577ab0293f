#include "platform/pdf/page_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/pdf/page_model.h"

using namespace orvant::pdf;

namespace {

// A page tree node or page as written: a page when `kids` is empty and `node` false.
struct Node {
    std::vector<Node> kids;
    bool node = false;
    int count = -1;              // /Count written; -1: the pages beneath
    bool typed = true;           // /Type written
    int object = 0;              // written as this object (0: a new one); an object written twice is one node met twice
};

Node page() { return {}; }
Node pages(std::vector<Node> kids, int count = -1, bool typed = true) { return {std::move(kids), true, count, typed, 0}; }

int pages_beneath(const Node& n) {
    if (!n.node) return 1;
    int k = 0;
    for (const Node& c : n.kids) k += pages_beneath(c);
    return k;
}

// A PDF whose page tree is `root`; the k-th page written shows "P<k>".
std::string tree_pdf(const Node& root) {
    std::string body;
    int next = 10, page_no = 0;
    std::function<int(const Node&, int)> write = [&](const Node& n, int parent) -> int {
        const int me = n.object ? n.object : next++;
        if (!n.node) {
            const int content = next++;
            const std::string text = "BT /F1 12 Tf 72 700 Td (P" + std::to_string(page_no++) + ") Tj ET";
            body += std::to_string(me) + " 0 obj << " + (n.typed ? "/Type /Page " : "") + "/Parent " +
                    std::to_string(parent) + " 0 R /MediaBox [0 0 300 300] /Contents " + std::to_string(content) +
                    " 0 R >> endobj\n";
            body += std::to_string(content) + " 0 obj << /Length " + std::to_string(text.size()) + " >> stream\n" +
                    text + "\nendstream endobj\n";
            return me;
        }
        std::string kids;
        for (const Node& c : n.kids) kids += std::to_string(write(c, me)) + " 0 R ";
        const int count = n.count >= 0 ? n.count : pages_beneath(n);
        body += std::to_string(me) + " 0 obj << " + (n.typed ? "/Type /Pages " : "") + "/Kids [" + kids +
                "] /Count " + std::to_string(count) + " /Resources << /Font << /F1 3 0 R >> >> >> endobj\n";
        return me;
    };
    const int root_object = write(root, 0);
    return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages " + std::to_string(root_object) + " 0 R >> endobj\n" +
           "3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n" + body +
           "trailer << /Root 1 0 R >>\n%%EOF\n";
}

std::string text_or_error(const Document& doc, int i) {
    PageOptions options;
    options.links = false;
    try {
        Page p = doc.page(i, options);
        std::string s;
        for (const Char& c : p.chars) s += p.text(c);
        return s;
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

}  // namespace

TEST(PdfPageTree, PagesReadOneByOneAreTheOnesMuPDFFindsForEachAlone) {
    Node shared = pages({page(), page()});
    shared.object = 500;
    Node untyped_node = pages({page(), page()}, -1, false);
    Node untyped_page = page();
    untyped_page.typed = false;
    struct Case {
        const char* name;
        Node root;
        bool learnt;  // the tree is one to learn
    };
    const std::vector<Case> cases = {
        {"flat", pages({page(), page(), page(), page(), page()}), true},
        {"nested", pages({pages({page(), pages({page(), page()})}), page(), pages({page(), page(), page()})}), true},
        {"nodes and pages told apart without /Type", pages({untyped_node, untyped_page, page()}), true},
        {"a node's /Count says fewer pages", pages({pages({page(), page()}, 1), page(), page()}), false},
        {"a node's /Count says more pages", pages({pages({page()}, 3), page(), page()}), false},
        {"the root's /Count says more pages", pages({page(), page()}, 4), false},
        {"a node met twice", pages({shared, page(), shared}), false},
        {"an empty node", pages({pages({}, 0), page(), page()}), true},
    };
    for (const Case& c : cases) {
        const std::string bytes = tree_pdf(c.root);
        Document walked = Document::from_bytes(bytes);
        const int n = walked.page_count();
        {
            auto native = walked.native();
            const auto refs = learn_page_tree(static_cast<fz_context*>(native.ctx),
                                              static_cast<pdf_document*>(native.doc), n);
            EXPECT_EQ(refs.size(), c.learnt ? size_t(n) : 0u) << c.name;
        }
        for (int i = 0; i < n; ++i) {
            // A document's first page read is found by MuPDF's own lookup.
            EXPECT_EQ(text_or_error(walked, i), text_or_error(Document::from_bytes(bytes), i)) << c.name << " page " << i;
        }
    }
}

TEST(PdfPageTree, NumbersOutsideTheTableAreLeftAlone) {
    // Kids past the table, at its very end, zero and negative, between two real pages.
    const std::string bytes =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Count 6 /Kids [4 0 R 400000 0 R 7 0 R 0 0 R -3 0 R 5 0 R] "
        "/Resources << /Font << /F1 3 0 R >> >> >> endobj\n"
        "3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
        "4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R >> endobj\n"
        "5 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R >> endobj\n"
        "6 0 obj << /Length 33 >> stream\nBT /F1 12 Tf 72 700 Td (P) Tj ET\nendstream endobj\n"
        "trailer << /Root 1 0 R >>\n%%EOF\n";
    Document doc = Document::from_bytes(bytes);
    const int n = doc.page_count();
    ASSERT_EQ(n, 6);
    // Read twice: the second read of each page goes through the learnt tree and lets it go again.
    std::vector<std::string> first, again;
    for (int i = 0; i < n; ++i) first.push_back(text_or_error(doc, i));
    for (int i = 0; i < n; ++i) again.push_back(text_or_error(doc, i));
    EXPECT_EQ(first, again);
    EXPECT_EQ(first[0], "P");
    EXPECT_EQ(first[5], "P");
    for (int i : {1, 2, 3, 4}) EXPECT_EQ(first[size_t(i)].rfind("error: ", 0), 0u) << i;
    auto native = doc.native();
    auto* ctx = static_cast<fz_context*>(native.ctx);
    auto* pdoc = static_cast<pdf_document*>(native.doc);
    for (int num : {-1, 0, 7, 8, 4000, 400000, 0x7fffffff}) forget_object(ctx, pdoc, num);
    for (int i = 0; i < n; ++i) EXPECT_EQ(text_or_error(doc, i), first[size_t(i)]) << i;
}

TEST(PdfPageTree, FindablePagesAreTheOnesMuPDFsLookupFinds) {
    Node shared = pages({page(), page()});
    shared.object = 500;
    struct Case {
        const char* name;
        Node root;
        bool known;
    };
    const std::vector<Case> cases = {
        {"counts that hold", pages({pages({page(), page()}), page(), pages({page()})}), true},
        {"the root's /Count says more pages", pages({page(), page()}, 65535), true},
        {"a node's /Count says more pages", pages({pages({page()}, 10), page()}, 11), true},
        {"a node's /Count says fewer pages", pages({pages({page(), page(), page()}, 1), page()}, 4), true},
        {"a node of no pages", pages({pages({}, 0), page()}), true},
        {"a node met twice", pages({shared, page(), shared}), true},
    };
    for (const Case& c : cases) {
        const std::string bytes = tree_pdf(c.root);
        Document doc = Document::from_bytes(bytes);
        bool known = !c.known;
        auto native = doc.native();
        const std::vector<int> findable = findable_pages(static_cast<fz_context*>(native.ctx),
                                                         static_cast<pdf_document*>(native.doc), doc.page_count(), &known);
        ASSERT_EQ(known, c.known) << c.name;
        if (!known) continue;
        std::vector<int> found;  // each page read first in a document of its own: MuPDF's lookup
        for (int i = 0, n = doc.page_count(); i < n && i < 64; ++i)
            if (text_or_error(Document::from_bytes(bytes), i).rfind("error: ", 0) != 0) found.push_back(i);
        const int n = doc.page_count();
        std::vector<int> expected;
        for (int i : findable)
            if (i < 64) expected.push_back(i);
        EXPECT_EQ(found, expected) << c.name;
        EXPECT_LE(findable.size(), size_t(n)) << c.name;
    }
}
