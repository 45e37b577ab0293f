#include "platform/pdf/page_tree.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/pdf/page_model.h"

using namespace orvant::pdf;

namespace {

// A page tree node or page as written: a page when `kids` is empty and `node` false.
struct Node {
    std::vector<Node> kids;
    bool node = false;
    long long count = -1;        // /Count written; -1: the pages beneath
    bool typed = true;           // /Type written
    int object = 0;              // written as this object (0: a new one)
    bool only_ref = false;       // a reference to `object`, written elsewhere in the tree
};

Node page() { return {}; }
Node pages(std::vector<Node> kids, long long count = -1, bool typed = true) {
    return {std::move(kids), true, count, typed, 0, false};
}
Node at(int object, Node n) {
    n.object = object;
    return n;
}
Node ref(int object) { return {{}, true, -1, true, object, true}; }

int pages_beneath(const Node& n) {
    if (!n.node) return 1;
    int k = 0;
    for (const Node& c : n.kids) k += pages_beneath(c);
    return k;
}

// A PDF whose page tree is `root`; the k-th page written shows "P<k>". A node's /Count is the
// pages written beneath it unless given.
std::string tree_pdf(const Node& root) {
    std::string body;
    int next = 10, page_no = 0;
    std::function<int(const Node&, int)> write = [&](const Node& n, int parent) -> int {
        if (n.only_ref) return n.object;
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
        const long long count = n.count >= 0 || n.count < -1 ? n.count : pages_beneath(n);
        body += std::to_string(me) + " 0 obj << " + (n.typed ? "/Type /Pages " : "") + "/Kids [" + kids +
                "] /Count " + std::to_string(count) + " /Resources << /Font << /F1 3 0 R >> >> >> endobj\n";
        return me;
    };
    const int root_object = write(root, 0);
    return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages " + std::to_string(root_object) + " 0 R >> endobj\n" +
           "3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n" + body +
           "trailer << /Root 1 0 R >>\n%%EOF\n";
}

// The texts of the pages `root`'s kids lead to, each written page once, in the order a depth-first
// walk first meets them; `again` counts the kids that name a page or node met before.
std::vector<std::string> texts_reached(const Node& root, int* again = nullptr) {
    std::map<int, const Node*> written;
    std::map<const Node*, int> first_page;
    int page_no = 0;
    std::function<void(const Node&)> number = [&](const Node& n) {
        if (n.only_ref) return;
        if (n.object) written[n.object] = &n;
        first_page[&n] = page_no;
        if (!n.node) ++page_no;
        for (const Node& c : n.kids) number(c);
    };
    number(root);
    std::vector<std::string> out;
    std::set<const Node*> met;
    int repeats = 0;
    std::function<void(const Node&)> reach = [&](const Node& n) {
        const Node* real = n.only_ref ? written.at(n.object) : &n;
        if (!met.insert(real).second) {
            ++repeats;
            return;
        }
        if (!real->node) {
            out.push_back("P" + std::to_string(first_page.at(real)));
            return;
        }
        for (const Node& c : real->kids) reach(c);
    };
    reach(root);
    if (again) *again = repeats;
    return out;
}

std::string text_or_error(const Document& doc, int i, bool links = false) {
    PageOptions options;
    options.links = links;
    try {
        Page p = doc.page(i, options);
        std::string s;
        for (const Char& c : p.chars) s += p.text(c);
        return s;
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// A PDF whose catalog is object 1, font object 3, pages P0 and P1 objects 4 and 5 (their content
// 6 and 7), root node object 2 written as `root`, and the objects of `more`.
std::string two_page_pdf(const std::string& root, const std::string& more = "") {
    return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
           "2 0 obj " + root + " endobj\n"
           "3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
           "4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R "
           "/Resources << /Font << /F1 3 0 R >> >> >> endobj\n"
           "5 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 7 0 R "
           "/Resources << /Font << /F1 3 0 R >> >> >> endobj\n"
           "6 0 obj << /Length 34 >> stream\nBT /F1 12 Tf 72 700 Td (P0) Tj ET\nendstream endobj\n"
           "7 0 obj << /Length 34 >> stream\nBT /F1 12 Tf 72 700 Td (P1) Tj ET\nendstream endobj\n" +
           more + "trailer << /Root 1 0 R >>\n%%EOF\n";
}

}  // namespace

TEST(PdfPageTree, PagesAreTheOnesTheKidsLeadToWhateverTheCountsSay) {
    struct Case {
        const char* name;
        Node root;
    };
    Node untyped_node = pages({page(), page()}, -1, false);
    Node untyped_page = page();
    untyped_page.typed = false;
    const std::vector<Case> cases = {
        {"flat", pages({page(), page(), page(), page(), page()})},
        {"nested", pages({pages({page(), pages({page(), page()})}), page(), pages({page(), page(), page()})})},
        {"nodes and pages told apart without /Type", pages({untyped_node, untyped_page, page()})},
        {"the root's /Count negative", pages({page(), page()}, -2)},
        {"the root's /Count zero", pages({page(), page()}, 0)},
        {"the root's /Count one", pages({page(), page()}, 1)},
        {"the root's /Count past 2^31", pages({page(), page()}, 2147483648LL)},
        {"the root's /Count 2^32", pages({page(), page()}, 4294967296LL)},
        {"the root's /Count says more pages", pages({page(), page()}, 65535)},
        {"a node's /Count says fewer pages", pages({pages({page(), page()}, 1), page(), page()})},
        {"a node's /Count says more pages", pages({pages({page()}, 3), page(), page()})},
        {"a node's /Count zero", pages({page(), pages({page(), page()}, 0), page()}, 0)},
        {"a node met twice", pages({at(500, pages({page(), page()})), page(), ref(500)})},
        {"a page met twice", pages({at(500, page()), page(), ref(500)})},
        {"a node among its own kids", pages({page(), at(500, pages({page(), ref(500), page()}, 1)), page()})},
        {"the root among its kids", at(2, pages({page(), ref(2), page()}))},
        {"an empty node", pages({pages({}, 0), page(), page()})},
        {"more pages than a node of the tree made anew holds",
         pages({pages(std::vector<Node>(150, page()), 3), pages(std::vector<Node>(5000, page()), 1)})},
    };
    for (const Case& c : cases) {
        const std::string bytes = tree_pdf(c.root);
        int again = 0;
        const std::vector<std::string> expected = texts_reached(c.root, &again);
        Document doc = Document::from_bytes(bytes);
        ASSERT_EQ(doc.page_count(), int(expected.size())) << c.name;
        // The kids that name a page or node met before are left out, and said so with their number.
        if (again) EXPECT_NE(doc.pages_left_out().find(" " + std::to_string(again) + " "), std::string::npos) << c.name;
        else EXPECT_EQ(doc.pages_left_out(), "") << c.name;
        auto native = doc.native();
        // MuPDF's own count and lookup agree with the pages learnt.
        EXPECT_EQ(pdf_count_pages(static_cast<fz_context*>(native.ctx), static_cast<pdf_document*>(native.doc)),
                  int(expected.size()))
            << c.name;
        for (int i = 0; i < doc.page_count(); i += i < 200 ? 1 : 97) {
            EXPECT_EQ(text_or_error(doc, i), expected[size_t(i)]) << c.name << " page " << i;
            EXPECT_EQ(text_or_error(doc, i, true), expected[size_t(i)]) << c.name << " page " << i;
        }
    }
}

TEST(PdfPageTree, ATreeLeadingToNoPageIsDamaged) {
    const std::vector<Node> roots = {pages({}, 0), pages({}, 3), at(2, pages({ref(2)}, -1))};
    for (const Node& root : roots) EXPECT_THROW(Document::from_bytes(tree_pdf(root)), DamagedFile);
}

// A chain of `depth` /Pages nodes (objects 10 on) below the root (object 2), written in a loop:
// the root holds page P0 (object 4) when `page_on_top`, and the last node page P1 (object 5).
static std::string deep_chain_pdf(int depth, bool page_on_top) {
    std::string body;
    body.reserve(size_t(depth) * 64);
    for (int k = 0; k < depth; ++k) {
        const int me = 10 + k;
        const std::string kid = k + 1 < depth ? std::to_string(me + 1) + " 0 R" : "5 0 R";
        body += std::to_string(me) + " 0 obj << /Type /Pages /Count 1 /Kids [" + kid + "] >> endobj\n";
    }
    return two_page_pdf(std::string("<< /Type /Pages /Count 2 /Kids [") + (page_on_top ? "4 0 R " : "") + "10 0 R] >>",
                        body);
}

TEST(PdfPageTree, NodesPastTheBoundsAreLeftOutAndSaidSo) {
    // A chain of 300 nodes, a page at each level: the walk keeps its path on a stack of its own, so
    // every page is read.
    Node deep = page();
    for (int i = 0; i < 300; ++i) deep = pages({page(), deep});
    Document doc = Document::from_bytes(tree_pdf(deep));
    EXPECT_EQ(doc.pages_left_out(), "");
    ASSERT_EQ(doc.page_count(), 301);
    for (int i : {0, 1, 150, 299, 300}) EXPECT_EQ(text_or_error(doc, i), "P" + std::to_string(i)) << i;

    // A chain deeper than the walk enters: the page beneath it is left out, and said so.
    Document past = Document::from_bytes(deep_chain_pdf(70000, true));
    EXPECT_NE(past.pages_left_out().find("nested more than"), std::string::npos) << past.pages_left_out();
    ASSERT_EQ(past.page_count(), 1);
    EXPECT_EQ(text_or_error(past, 0), "P0");
    // Within the bound, the same chain leads to both pages.
    Document within = Document::from_bytes(deep_chain_pdf(20000, false));
    EXPECT_EQ(within.pages_left_out(), "");
    ASSERT_EQ(within.page_count(), 1);
    EXPECT_EQ(text_or_error(within, 0), "P1");
    // With no page above the bound, the file is damaged for being too deep.
    try {
        Document::from_bytes(deep_chain_pdf(70000, false));
        ADD_FAILURE() << "a tree whose only page is past the bound opened";
    } catch (const DamagedFile& e) {
        EXPECT_NE(std::string(e.what()).find("nested too deep"), std::string::npos) << e.what();
    }

    // More kids than a walk reads: a page, then nulls past the bound, then a page.
    std::string kids = "4 0 R";
    for (int i = 0; i < (1 << 22); ++i) kids += " null";
    Document wide = Document::from_bytes(two_page_pdf("<< /Type /Pages /Count 2 /Kids [" + kids + " 5 0 R] >>"));
    EXPECT_NE(wide.pages_left_out(), "");
    ASSERT_EQ(wide.page_count(), 1);
    EXPECT_EQ(text_or_error(wide, 0), "P0");
}

TEST(PdfPageTree, ATreeOfSharedNodesLeadsToEachPageOnce) {
    // Nodes that name the node below them four times: 4^11 pages for a walk that enters every kid.
    Node shared = at(100, pages({page(), page(), page(), page()}));
    for (int level = 1; level < 11; ++level) {
        const int object = 100 + level;
        shared = at(object, pages({shared, ref(object - 1), ref(object - 1), ref(object - 1)}));
    }
    Document doc = Document::from_bytes(tree_pdf(shared));
    ASSERT_EQ(doc.page_count(), 4);
    EXPECT_NE(doc.pages_left_out().find(" 30 "), std::string::npos) << doc.pages_left_out();
    auto native = doc.native();
    EXPECT_EQ(pdf_count_pages(static_cast<fz_context*>(native.ctx), static_cast<pdf_document*>(native.doc)), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(text_or_error(doc, i), "P" + std::to_string(i));
        EXPECT_EQ(text_or_error(doc, i, true), "P" + std::to_string(i));
    }
}

TEST(PdfPageTree, KidsMetBeforeOrThatAreNoPageAreLeftOutAndCountedInOneText) {
    struct Case {
        const char* name;
        std::string root, more;
        std::vector<std::string> numbers;  // the counts the text names
    };
    const std::vector<Case> cases = {
        {"a page named many times", "<< /Type /Pages /Count 9 /Kids [4 0 R 4 0 R 5 0 R 4 0 R 5 0 R 5 0 R 4 0 R] >>", "",
         {"5"}},
        {"nulls, numbers and names", "<< /Type /Pages /Count 9 /Kids [null 4 0 R null null 3 /Page [] 5 0 R null] >>", "",
         {"7"}},
        {"a font, the catalog and the root among the kids", "<< /Type /Pages /Count 5 /Kids [4 0 R 3 0 R 1 0 R 2 0 R 5 0 R] >>",
         "", {"1", "2"}},
        // Two nodes of one /Kids array: the second is not walked again.
        {"a /Kids array two nodes share", "<< /Type /Pages /Count 4 /Kids [8 0 R 9 0 R] >>",
         "8 0 obj << /Type /Pages /Count 2 /Kids 10 0 R >> endobj\n9 0 obj << /Type /Pages /Count 2 /Kids 10 0 R >> endobj\n"
         "10 0 obj [4 0 R 5 0 R] endobj\n", {"1"}},
        // Nodes written in place whose /Kids is the array that holds them: each array is walked once.
        {"nodes in place sharing the array that holds them", "<< /Type /Pages /Count 4 /Kids 8 0 R >>",
         "8 0 obj [4 0 R << /Type /Pages /Count 2 /Kids 8 0 R >> << /Type /Pages /Count 2 /Kids 9 0 R >>] endobj\n"
         "9 0 obj [<< /Type /Pages /Count 2 /Kids 9 0 R >> 5 0 R << /Type /Pages /Count 2 /Kids 9 0 R >>] endobj\n",
         {"3"}},
        {"met again and no page at once", "<< /Type /Pages /Count 5 /Kids [4 0 R null 4 0 R 400000 0 R 5 0 R 4 0 R] >>", "",
         {"2", "2"}},
    };
    for (const Case& c : cases) {
        Document doc = Document::from_bytes(two_page_pdf(c.root, c.more));
        ASSERT_EQ(doc.page_count(), 2) << c.name;
        auto native = doc.native();
        EXPECT_EQ(pdf_count_pages(static_cast<fz_context*>(native.ctx), static_cast<pdf_document*>(native.doc)), 2)
            << c.name;
        for (bool links : {false, true}) {
            EXPECT_EQ(text_or_error(doc, 0, links), "P0") << c.name;
            EXPECT_EQ(text_or_error(doc, 1, links), "P1") << c.name;
        }
        // One text naming each count, and no other number.
        std::vector<std::string> named;
        const std::string& text = doc.pages_left_out();
        for (size_t i = 0; i < text.size();) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            named.push_back(text.substr(i, j - i));
            i = j;
        }
        EXPECT_EQ(named, c.numbers) << c.name << ": " << text;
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
    // The four kids that lead to no object are left out.
    ASSERT_EQ(n, 2);
    EXPECT_NE(doc.pages_left_out().find(" 4 "), std::string::npos) << doc.pages_left_out();
    // Read twice: the second read of each page goes through the learnt tree and lets it go again.
    std::vector<std::string> first, again;
    for (int i = 0; i < n; ++i) first.push_back(text_or_error(doc, i));
    for (int i = 0; i < n; ++i) again.push_back(text_or_error(doc, i));
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, std::vector<std::string>({"P", "P"}));
    auto native = doc.native();
    auto* ctx = static_cast<fz_context*>(native.ctx);
    auto* pdoc = static_cast<pdf_document*>(native.doc);
    for (int num : {-1, 0, 7, 8, 4000, 400000, 0x7fffffff}) forget_object(ctx, pdoc, num);
    for (int i = 0; i < n; ++i) EXPECT_EQ(text_or_error(doc, i), first[size_t(i)]) << i;
}

TEST(PdfPageTree, NullKidsAreLeftOut) {
    // MuPDF's lookup finds no page at a null kid and looks through the same node again: without
    // end in a node written in place. The root's /Kids and /Count.
    struct Case {
        const char* name;
        const char* kids;
        int count;
    };
    const std::vector<Case> cases = {
        {"in the root, its /Count short", "4 0 R null 5 0 R", 1},
        {"in the root, its /Count right", "4 0 R null 5 0 R", 3},
        {"first in a node written in place", "4 0 R << /Type /Pages /Count 2 /Kids [null 5 0 R] >>", 3},
        {"last in a node written in place", "<< /Type /Pages /Count 2 /Kids [4 0 R null] >> 5 0 R", 3},
    };
    for (const Case& c : cases) {
        Document doc = Document::from_bytes(
            two_page_pdf("<< /Type /Pages /Count " + std::to_string(c.count) + " /Kids [" + c.kids + "] >>"));
        ASSERT_EQ(doc.page_count(), 2) << c.name;
        EXPECT_NE(doc.pages_left_out().find(" 1 "), std::string::npos) << c.name << ": " << doc.pages_left_out();
        auto native = doc.native();
        auto* ctx = static_cast<fz_context*>(native.ctx);
        auto* pdoc = static_cast<pdf_document*>(native.doc);
        EXPECT_EQ(pdf_count_pages(ctx, pdoc), 2) << c.name;
        for (bool links : {false, true}) {
            EXPECT_EQ(text_or_error(doc, 0, links), "P0") << c.name;
            EXPECT_EQ(text_or_error(doc, 1, links), "P1") << c.name;
        }
    }
}

// Nodes 100 to 249, each the only kid of the one before (node 100 a kid of node 8), the last one
// holding page 5.
static std::string chain_of_150_nodes() {
    std::string chain;
    const int depth = 150;
    for (int k = 0; k < depth; ++k) {
        const int me = 100 + k;
        const std::string kid = k + 1 < depth ? std::to_string(me + 1) + " 0 R" : "5 0 R";
        chain += std::to_string(me) + " 0 obj << /Type /Pages /Parent " + std::to_string(k ? me - 1 : 8) +
                 " 0 R /Count 1 /Kids [" + kid + "] >> endobj\n";
    }
    return chain;
}

TEST(PdfPageTree, APageInheritsFromTheNodesTheWalkMetItUnder) {
    // Pages that set neither /MediaBox, /Resources nor /Rotate, under a node that sets all three,
    // whose /Parent names the root instead (which sets another /MediaBox and no font), and a
    // chain of 150 nodes, past the hundred parents MuPDF's own lookup climbs, below which a page
    // inherits from the top node alone.
    const std::string page_body = "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>";
    const std::string chain = chain_of_150_nodes();
    const std::string bytes =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [8 0 R] /Count 2 /MediaBox [0 0 500 500] >> endobj\n"
        "3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
        "4 0 obj " + page_body + " endobj\n"
        "5 0 obj << /Type /Page /Parent 249 0 R /Contents 6 0 R >> endobj\n"
        "6 0 obj << /Length 34 >> stream\nBT /F1 12 Tf 72 200 Td (P0) Tj ET\nendstream endobj\n"
        "8 0 obj << /Type /Pages /Parent 2 0 R /Kids [4 0 R 100 0 R] /Count 2 /MediaBox [0 0 300 400] /Rotate 90 "
        "/Resources << /Font << /F1 3 0 R >> >> >> endobj\n" +
        chain + "trailer << /Root 1 0 R >>\n%%EOF\n";
    Document doc = Document::from_bytes(bytes);
    ASSERT_EQ(doc.page_count(), 2);
    for (int i = 0; i < 2; ++i) {
        for (bool links : {false, true}) {
            PageOptions options;
            options.links = links;
            Page p = doc.page(i, options);
            EXPECT_EQ(p.rotation, 90) << i;
            EXPECT_EQ(p.media_box.width() * p.media_box.height(), 300.0 * 400.0) << i;
            std::string text;
            for (const Char& c : p.chars) text += p.text(c);
            EXPECT_EQ(text, "P0") << i;
        }
    }
}

TEST(PdfPageTree, APageInheritsThroughItsParentChainAsMuPDFReadsIt) {
    // Page 4 under node 8 (which sets a 300 x 400 MediaBox and /Rotate 90) whose /Parent names the
    // root (500 x 500, no /Rotate); page 5 at the foot of a chain of 150 nodes whose /Parent chain
    // climbs to node 8; page 9 whose /Parent chain runs in a circle through nodes 20 and 21.
    const std::string chain = chain_of_150_nodes();
    const std::string bytes =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [8 0 R 9 0 R] /Count 3 /MediaBox [0 0 500 500] >> endobj\n"
        "3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
        "4 0 obj << /Type /Page /Parent 2 0 R /Contents 6 0 R >> endobj\n"
        "5 0 obj << /Type /Page /Parent 249 0 R /Contents 6 0 R >> endobj\n"
        "6 0 obj << /Length 34 >> stream\nBT /F1 12 Tf 72 200 Td (P0) Tj ET\nendstream endobj\n"
        "8 0 obj << /Type /Pages /Parent 2 0 R /Kids [4 0 R 100 0 R] /Count 2 /MediaBox [0 0 300 400] /Rotate 90 "
        "/Resources << /Font << /F1 3 0 R >> >> >> endobj\n"
        "9 0 obj << /Type /Page /Parent 20 0 R /Contents 6 0 R >> endobj\n"
        "20 0 obj << /Type /Pages /Parent 21 0 R /Kids [] /Count 0 >> endobj\n"
        "21 0 obj << /Type /Pages /Parent 20 0 R /Kids [] /Count 0 /MediaBox [0 0 200 100] >> endobj\n" +
        chain + "trailer << /Root 1 0 R >>\n%%EOF\n";
    Document doc = Document::from_bytes(bytes);
    ASSERT_EQ(doc.page_count(), 3);
    auto native = doc.native();
    auto* ctx = static_cast<fz_context*>(native.ctx);
    struct Seen {
        float width, height;
        int rotate;
        bool resources;
    };
    auto seen = [&](int number, bool by_parent) {
        Seen out{0, 0, -1, false};
        const InheritedAttributes* inherited = by_parent ? &parent_attributes(ctx, doc.page_tree(), number) : nullptr;
        pdf_obj* view = nullptr;
        fz_try(ctx) {
            view = page_view(ctx, doc.page_tree(), number, inherited);
            fz_rect box = pdf_to_rect(ctx, pdf_dict_get(ctx, view, PDF_NAME(MediaBox)));
            out.width = box.x1 - box.x0;
            out.height = box.y1 - box.y0;
            out.rotate = pdf_to_int(ctx, pdf_dict_get(ctx, view, PDF_NAME(Rotate)));
            out.resources = pdf_dict_get(ctx, view, PDF_NAME(Resources)) != nullptr;
        }
        fz_always(ctx) { pdf_drop_obj(ctx, view); }
        fz_catch(ctx) { ADD_FAILURE() << fz_caught_message(ctx); }
        return out;
    };
    // Through /Parent: page 4 from the root, page 5 from node 8 up 150 parents, page 9 from the
    // circle's node that sets a MediaBox.
    Seen p0 = seen(0, true), p1 = seen(1, true), p2 = seen(2, true);
    EXPECT_EQ(p0.width, 500);
    EXPECT_EQ(p0.rotate, 0);
    EXPECT_FALSE(p0.resources);
    EXPECT_EQ(p1.width, 300);
    EXPECT_EQ(p1.height, 400);
    EXPECT_EQ(p1.rotate, 90);
    EXPECT_TRUE(p1.resources);
    EXPECT_EQ(p2.width, 200);
    EXPECT_EQ(p2.height, 100);
    // Asked again, from what was learnt: the same.
    EXPECT_EQ(seen(1, true).rotate, 90);
    EXPECT_EQ(seen(2, true).width, 200);
    // Through the walk: pages 4 and 5 from node 8, page 9 from the root.
    EXPECT_EQ(seen(0, false).width, 300);
    EXPECT_EQ(seen(0, false).rotate, 90);
    EXPECT_EQ(seen(1, false).width, 300);
    EXPECT_EQ(seen(2, false).width, 500);
}

TEST(PdfPageTree, APageWithoutAUsableMediaBoxIsReadAtTheDefaultSize) {
    for (const char* box : {"", "/MediaBox null", "/MediaBox 99 0 R", "/MediaBox [0 0 0 0]", "/MediaBox (box)"}) {
        const std::string bytes =
            "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
            "2 0 obj << /Type /Pages /Kids [4 0 R] /Count 1 >> endobj\n"
            "3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
            "4 0 obj << /Type /Page /Parent 2 0 R " + std::string(box) +
            " /Contents 6 0 R /Resources << /Font << /F1 3 0 R >> >> >> endobj\n"
            "6 0 obj << /Length 34 >> stream\nBT /F1 12 Tf 72 700 Td (P0) Tj ET\nendstream endobj\n"
            "trailer << /Root 1 0 R >>\n%%EOF\n";
        Document doc = Document::from_bytes(bytes);
        for (bool links : {false, true}) {
            PageOptions options;
            options.links = links;
            Page p = doc.page(0, options);
            EXPECT_EQ(p.media_box.width(), kDefaultPageWidth) << box;
            EXPECT_EQ(p.media_box.height(), kDefaultPageHeight) << box;
            EXPECT_EQ(p.bottom_up_bbox().width(), kDefaultPageWidth) << box;
            ASSERT_EQ(p.chars.size(), 2u) << box;
            // Where pdfminer puts the text on a page of that size.
            EXPECT_NEAR(p.chars[0].miner_box.x0, 72, 0.01) << box;
            EXPECT_GT(p.chars[0].miner_box.y0, 690) << box;
            EXPECT_LT(p.chars[0].miner_box.y1, 720) << box;
        }
    }
}
