/*
 * Exercises the flat merger's handlers directly: small helpers build child records that all carry
 * one page head, each handler is fed those records, and the tests check the joined text, the tag
 * path, the merged metadata and the packed row cells that come back. Block, link and list tests
 * trace joining rules through tables of cases. A random test runs every join twice, once on texts
 * that may be held in pieces and once on settled whole strings, and requires the same results. The
 * last tests cover the walk's error on a failed allocation and very deep transparent paths.
 */
#include "loader/html/flat/html_flat_merger.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "loader/html/flat/html_flat_loader.h"
#include "model/metadata_keys.h"

namespace orvant::loader::html::flat {
namespace {

// A single function-local static, so every record made by text() starts from the same metadata
// object that the handlers also receive as the page head.
const model::Metadata& head() {
    static const model::Metadata h = [] {
        model::Metadata m = model::declared_metadata("s", "html", "t");
        m.set(keys::title, Value("T"));
        return m;
    }();
    return h;
}

// A plain text record with the head's metadata and no tags; merge_kind treats it as no element at
// all.
FlatRecord text(std::string t) {
    FlatRecord r;
    r.text = std::move(t);
    r.metadata = head();
    return r;
}

FlatRecord tagged(std::string t, const char* tag) {
    FlatRecord r = text(std::move(t));
    r.set_tags(tag);
    return r;
}

// The initializer list holds const records, so each one is copied rather than moved.
Records of(std::initializer_list<FlatRecord> rs) {
    Records out;
    for (auto& r : rs) out.push_back(r);
    return out;
}

std::vector<std::string_view> path(std::initializer_list<const char*> tags) { return {tags.begin(), tags.end()}; }

TEST(FlatMerger, BlockJoins) {
    struct Case {
        const char* name;
        Records contents;
        std::string want;
    };
    Case cases[] = {
        {"text and bold word", of({text("New"), tagged("today", "b")}), "New today"},
        {"line break drops the separator before it", of({text("a"), text("\n"), text("b")}), "a\nb"},
        {"only a line break", of({text("\n")}), ""},
        {"a list record gets lines of its own", of({text("Item"), tagged("- a\n- b\n", "ul")}), "Item \n- a\n- b"},
        {"list wrapped by a transparent tag", of({text("x"), [] {
              // After the div is prepended, innermost_tag still reports "ol", so join_texts puts
              // the list on lines of its own.
              FlatRecord r = tagged("1. a\n", "ol");
              r.prepend_tag("div");
              return r;
          }()}),
         "x \n1. a"},
    };
    for (auto& c : cases) {
        Records out = handle_p(std::move(c.contents), head());
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].full_text(), c.want) << c.name;
        EXPECT_EQ(out[0].tags(), path({"p"})) << c.name;
    }
    // Empty contents yield no record at all for paragraphs and headings.
    EXPECT_TRUE(handle_p({}, head()).empty());
    EXPECT_TRUE(handle_h("h2", {}, head()).empty());
    EXPECT_EQ(handle_h("h2", of({text("x")}), head())[0].tags(), path({"h2"}));
}

TEST(FlatMerger, Links) {
    EXPECT_EQ(handle_a(std::string("/x"), of({text("go"), tagged("on", "b")}), head())[0].full_text(), "[go on](/x)");
    // An href that is present but empty still wraps the text; only a missing href (nullopt) leaves
    // it bare.
    EXPECT_EQ(handle_a(std::string(), of({text("go")}), head())[0].full_text(), "[go]()");
    Records plain = handle_a(std::nullopt, of({text("go")}), head());
    EXPECT_EQ(plain[0].full_text(), "go");
    EXPECT_EQ(plain[0].tags(), path({"a"}));
    EXPECT_TRUE(handle_a(std::string("/x"), {}, head()).empty());
}

TEST(FlatMerger, Lists) {
    struct Case {
        const char* name;
        const char* tag;
        Records contents;
        std::string want;
    };
    // Nine one-line items, then a two-line tenth item: its marker "10. " is four characters wide,
    // so the second line is indented by four spaces.
    Records ten;
    for (int i = 0; i < 9; ++i) ten.push_back(tagged("i", "li"));
    ten.push_back(tagged("x\ny", "li"));
    Case cases[] = {
        {"bullets indent further lines by two", "ul", of({tagged("a", "li"), tagged("b\nc", "li")}), "- a\n- b\n  c\n"},
        {"numbers indent by three", "ol", of({tagged("a", "li"), tagged("b\nc", "li")}), "1. a\n2. b\n   c\n"},
        {"tenth item indents by four", "ol", std::move(ten),
         "1. i\n2. i\n3. i\n4. i\n5. i\n6. i\n7. i\n8. i\n9. i\n10. x\n    y\n"},
        {"a list directly in a list indents its empty last line", "ul", of({tagged("- a\n- b\n", "ul")}),
         "- - a\n  - b\n  \n"},
        {"empty list", "ol", {}, ""},
        {"loose text counts as an item", "ol", of({text("t"), tagged("a", "li")}), "1. t\n2. a\n"},
    };
    for (auto& c : cases) {
        Records out = handle_list(c.tag, std::move(c.contents), head());
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].full_text(), c.want) << c.name;
        EXPECT_EQ(out[0].tags(), path({c.tag})) << c.name;
    }
}

Records list_of(const char* tag, Records items) { return handle_list(tag, std::move(items), head()); }

Records item_of(Records contents) { return handle_list_item("li", std::move(contents), head()); }

Records join(Records a, Records b) {
    for (auto& r : b) a.push_back(std::move(r));
    return a;
}

// Lists in list items: each level indents the further lines of its items once more.
TEST(FlatMerger, NestedListsIndentAtEveryLevel) {
    // The inner list's text "- a\n- b\n" is joined after "Item " on a line of its own, and the
    // outer "- " marker then indents those lines by two.
    Records inner = list_of("ul", join(item_of(of({text("a")})), item_of(of({text("b")}))));
    Records item = item_of(join(of({text("Item")}), std::move(inner)));
    EXPECT_EQ(list_of("ul", std::move(item))[0].full_text(), "- Item \n  - a\n  - b\n");

    // three levels, numbers of two digits and a line break in the innermost item
    Records deepest = list_of("ul", item_of(of({text("b"), text("\n"), text("c")})));
    Records middle = list_of("ol", join(item_of(of({text("m")})), item_of(join(of({text("n")}), std::move(deepest)))));
    Records outer;
    for (int i = 0; i < 9; ++i) outer.push_back(tagged("i", "li"));
    for (auto& r : item_of(join(of({text("top")}), std::move(middle)))) outer.push_back(std::move(r));
    Records ol = list_of("ol", std::move(outer));
    // The marker "10. " indents the middle list by four; the "2. " inside it adds three, giving
    // seven before "- b"; the "- " adds two more, giving nine before "c".
    EXPECT_EQ(ol[0].full_text(),
              "1. i\n2. i\n3. i\n4. i\n5. i\n6. i\n7. i\n8. i\n9. i\n"
              "10. top \n    1. m\n    2. n \n       - b\n         c\n");
    EXPECT_EQ(ol[0].tags(), path({"ol"}));

    // a list directly in a list, a link around a list, a list in a table cell
    Records direct = list_of("ul", list_of("ul", join(of({tagged("a", "li")}), of({tagged("b", "li")}))));
    // The inner list's trailing newline leaves an empty last line, which is also indented by two.
    EXPECT_EQ(direct[0].full_text(), "- - a\n  - b\n  \n");
    Records link = handle_a(std::string("/x"), list_of("ul", of({tagged("a\nb", "li")})), head());
    // The link wraps the whole list text; its second line is indented by the ul marker's two
    // spaces plus the ol marker's three, five in all.
    EXPECT_EQ(list_of("ol", std::move(link))[0].full_text(), "1. [- a\n     b](/x)\n");
    Records cell = handle_table_item("td", std::nullopt, std::nullopt,
                                     join(of({text("x")}), list_of("ul", of({tagged("a\nb", "li")}))), head());
    // The cell joins with "\n": "x", the separator, then the list on its own lines ("\n- a\n
    // b\n\n"), with the trailing newlines stripped at the end.
    EXPECT_EQ(cell[0].text, "x\n\n- a\n  b");  // made at the cell, for the grid
}

// A list's text is written once, when the record's text is made; every join on the way must give
// the text that joining the written texts gives. Random trees of joins, each join run on both.
TEST(FlatMerger, JoinsOfListsGiveTheWrittenTexts) {
    // A fixed seed keeps the random trees the same on every run.
    std::mt19937 rng(3);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    // The longest leaf is over 4096 bytes, so joins that include it take the pieces path; the
    // Unicode space characters and blank leaves test stripping at both ends.
    const std::vector<std::string> leaves = {"x", " y ", "\n", "\u00a0", "a\nb", "", "  \n  ", "z\u3000",
                                             " " + std::string(5000, 'L') + "\n" + std::string(100, 'M') + " "};
    std::function<Records(int)> tree = [&](int depth) -> Records {
        Records kids;
        const size_t n = pick(5);
        for (size_t i = 0; i < n; ++i) {
            if (depth == 0 || pick(3) == 0) {
                kids.push_back(pick(4) ? text(leaves[pick(leaves.size())]) : tagged("img", "img"));
            } else {
                for (auto& r : tree(depth - 1)) kids.push_back(std::move(r));
            }
        }
        // The written copy is settled into whole strings before any join, so it serves as the
        // reference for the pieced texts.
        Records written = kids;
        for (auto& r : written) r.settle_text();
        auto run = [&](Records rs) -> Records {
            switch (pick(100) % 8) {
                case 0: return handle_list("ul", std::move(rs), head());
                case 1: return handle_list("ol", std::move(rs), head());
                case 2: return handle_list_item("li", std::move(rs), head());
                case 3: return handle_p(std::move(rs), head());
                case 4: return handle_a(pick(2) ? std::optional<std::string>("/a\nb") : std::nullopt, std::move(rs), head());
                case 5: return handle_table_item("td", std::nullopt, std::nullopt, std::move(rs), head());
                case 6: return handle_other_tag("div", std::move(rs));
                default: return handle_list("ol", handle_list_item("li", std::move(rs), head()), head());
            }
        };
        // Restoring the generator state makes the second run choose the same handler and href as
        // the first.
        const auto state = rng;
        Records want = run(std::move(written));
        rng = state;  // the same join on the texts in pieces
        Records got = run(std::move(kids));
        EXPECT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
            EXPECT_EQ(got[i].full_text(), want[i].full_text());
            EXPECT_EQ(got[i].tags(), want[i].tags());
        }
        return got;
    };
    // 400 trees, each of random depth from 0 to 6.
    for (int round = 0; round < 400; ++round) tree(int(pick(7)));
}

TEST(FlatMerger, TransparentTagsPrefixPaths) {
    // The div goes in front of each child's path; a child that already has the tag p keeps it as
    // the innermost tag.
    Records out = handle_other_tag("div", of({text("a"), tagged("b", "p")}));
    out = handle_other_tag("body", std::move(out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].tags(), path({"body", "div"}));
    EXPECT_EQ(out[1].tags(), path({"body", "div", "p"}));
    // A transparent tag with no children yields no records.
    EXPECT_TRUE(handle_other_tag("span", {}).empty());
}

TEST(FlatMerger, MetadataKeepsKeyOrderAndHeadValues) {
    FlatRecord child = text("x");
    child.metadata.set("title", Value("changed"));
    child.metadata.set("extra", Value(1));
    // The child's title and an extra key come up through handle_p; the head is merged last and
    // overrides the title.
    Records out = handle_p(of({child}), head());
    Dict md = out[0].to_record().metadata.to_dict();
    std::vector<std::string> order;
    for (auto& [k, v] : md) order.push_back(k.as_str());
    // Keys keep the order in which they were first set: the head's keys, then the child's extra
    // key, then the tag key set by the paragraph.
    EXPECT_EQ(order, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "title", "extra",
                                               "html_tags"}));
    EXPECT_EQ(md.at("title").as_str(), "T");
}

TEST(FlatMerger, CellsKeepTheirOwnSpansOnly) {
    model::Metadata h = head();
    // A head colspan must not leak into a cell: handle_table_item erases it before setting the
    // cell's own span.
    h.set(keys::colspan, Value("9"));
    // An empty rowspan string is treated like an absent one and is not set.
    Records cell = handle_table_item("td", std::string("2"), std::string(), of({text("a"), tagged("b", "b")}), h);
    ASSERT_EQ(cell.size(), 1u);
    EXPECT_EQ(cell[0].full_text(), "a\nb");
    const model::Metadata md = cell[0].to_record().metadata;
    EXPECT_EQ(md.at("colspan").as_str(), "2");
    EXPECT_FALSE(md.contains("rowspan"));
    // A cell with no children still gives one record, with empty text.
    Records bare = handle_table_item("th", std::nullopt, std::nullopt, {}, h);
    EXPECT_EQ(bare[0].full_text(), "");
    EXPECT_FALSE(bare[0].to_record().metadata.contains("colspan"));
    EXPECT_TRUE(handle_table_row("tr", {}, head()).empty());
}

// A row holds its cells packed or whole: each comes back as the record the cell handler made.
TEST(FlatMerger, RowCellsGiveBackTheCellsPutIn) {
    // A head with an extra key, so one cell's metadata differs from the row's head.
    model::Metadata other = head();
    other.set("extra", Value(1));
    // A finished cell with a transparent div put in front of its path.
    FlatRecord wrapped = handle_table_item("td", std::nullopt, std::nullopt, of({text("w")}), head())[0];
    wrapped.prepend_tag("div");
    Records cells;
    auto add = [&](Records r) { cells.push_back(std::move(r[0])); };
    add(handle_table_item("td", std::nullopt, std::nullopt, of({text("plain")}), head()));
    add(handle_table_item("th", std::string("2"), std::string("0"), of({text("a"), tagged("b", "b")}), head()));
    add(handle_table_item("td", std::string(), std::nullopt, {}, head()));   // empty, colspan=""
    add(handle_table_item("td", std::nullopt, std::string("3"), of({text("x")}), other));  // other metadata
    cells.push_back(text("loose"));                                           // not a cell
    cells.push_back(std::move(wrapped));                                      // a cell inside a div
    std::vector<Value> want;
    // The expected values are taken before the row takes the cells over.
    for (const auto& c : cells) want.push_back(model::to_value(c.to_record()));
    Records rows = handle_table_row("tr", std::move(cells), head());
    ASSERT_EQ(rows.size(), 1u);
    const RowCells& row = *rows[0].rows;
    ASSERT_EQ(row.size(), want.size());
    for (size_t i = 0; i < row.size(); ++i) EXPECT_EQ(model::to_value(row.record(i).to_record()), want[i]) << i;
    // Per the expectations below, plain cells that only carry the head come back without a whole
    // record, while the cell with other metadata, the loose text and the wrapped cell each keep
    // one.
    EXPECT_EQ(row.whole(0), nullptr);
    EXPECT_EQ(row.text(1), "a\nb");
    EXPECT_EQ(row.colspan(1), std::optional<std::string_view>("2"));
    EXPECT_EQ(row.rowspan(1), std::optional<std::string_view>("0"));
    EXPECT_EQ(row.colspan(0), std::nullopt);
    EXPECT_EQ(row.whole(2), nullptr);  // an empty cell shares the page metadata too
    EXPECT_NE(row.whole(3), nullptr);
    EXPECT_NE(row.whole(4), nullptr);
    EXPECT_NE(row.whole(5), nullptr);
    // The row record as the host sees it holds the same cell records.
    const Value rec = model::to_value(rows[0].to_record());
    // The host view exposes the row's cells as a list under the row_item metadata key.
    const Value* items = rec.as_dict().find("metadata")->as_dict().find("row_item");
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->as_list().items, want);
}

TEST(FlatWalk, AFailedAllocationIsOneErrorSayingWhere) {
    auto doc = orvant::html::Document::parse("<html><body><div><p>x</p></div></body></html>");
    // Throws bad_alloc when the walk reaches the p element, so the test can check the single error
    // reported for it.
    RemovedTest out_of_memory = [](const char* tag, const std::optional<std::string>&) {
        if (tag && std::string_view(tag) == "p") throw std::bad_alloc();
        return false;
    };
    try {
        extract_html_element(doc, body_elements(*doc), head(), out_of_memory, 1 << 20);
        FAIL() << "no error";
    } catch (const WalkError& e) {
        EXPECT_EQ(e.message(), "Failed to get element content: out of memory (at nesting level 3 of page s)");
    }
}

TEST(FlatMerger, DeepPathsStayLinear) {
    Records out = of({text("x")});
    // Each pass moves the records back into handle_other_tag and adds one more tag to the same
    // path.
    for (int i = 0; i < 100000; ++i) out = handle_other_tag("div", std::move(out));
    // All 100000 levels must still be in the path.
    EXPECT_EQ(out[0].tags_rev.size(), 100000u);
}

}  // namespace
}  // namespace orvant::loader::html::flat
