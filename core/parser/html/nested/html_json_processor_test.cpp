/*
 * Tests the HTML JSON processor and its helpers on trees built from plain dictionaries: text
 * leaves, tagged nodes with a child list, and table holders that wrap one record of rows, row
 * types and column widths. page puts the page metadata on the first record and returns the list
 * the processor walks. The tests cover row and separator printing, how table widenings are
 * reported and written back into the tree, the nesting limit, element id numbering, and which keys
 * survive into page metadata.
 */
#include "parser/html/nested/html_json_processor.h"

#include <gtest/gtest.h>

#include "model/metadata_keys.h"

namespace orvant::parser::html {
namespace {

Dict page_md() {
    return Dict{{Value("source"), Value("s")}, {Value("source_type"), Value("html")},
                {Value("loaded_datetime"), Value("d")}};
}

Value text(const char* t) { return Value(Dict{{Value("tag"), Value("text")}, {Value("content"), Value(t)}}); }

Value node(const char* tag, std::vector<Value> children) {
    Dict d;
    d.set("tag", Value(tag));
    d.set("class", Value());
    d.set("content", Value(List{std::move(children)}));
    return Value(std::move(d));
}

Value holder(Value rows, Value types, Value widths) {
    Dict meta{{Value("table_row_type"), std::move(types)}, {Value("max_char_count_per_column"), std::move(widths)}};
    Dict rec{{Value("table_meta"), Value(std::move(meta))}, {Value("table_content"), std::move(rows)}};
    return Value(Dict{{Value("tag"), Value("table")}, {Value("content"), Value::list({Value(std::move(rec))})}});
}

Value page(std::vector<Value> records) {
    // front() needs at least one record, and only the first record carries the page metadata.
    records.front().as_dict().set("metadata", Value(page_md()));
    return Value(List{std::move(records)});
}

std::vector<std::string> texts(const std::vector<NestedRecord>& els) {
    std::vector<std::string> out;
    for (const auto& e : els) out.push_back(e.text);
    return out;
}

TEST(PrintRow, PadsToWidthsAndCountsCodePoints) {
    struct Case {
        Value row, widths;
        std::string expected;
    } cases[] = {
        {Value::list({"a", "bb"}), Value(), "| a | bb |\n"},
        {Value::list({"\xc3\xa4", "x"}), Value::list({3, 2}), "| \xc3\xa4   | x  |\n"},
        {Value::list({}), Value::list({1}), "||\n"},
        {Value::list({"long"}), Value::list({1}), "| long |\n"},
        {Value::list({"a"}), Value::list({-3}), "| a |\n"},
    };
    // Each cell is written as "| " plus the cell padded to its width. Null widths mean no padding,
    // and a two-byte UTF-8 sequence counts as one column. Text longer than its width is kept
    // whole, and a negative width pads nothing.
    for (const auto& c : cases) EXPECT_EQ(print_row(c.row, c.widths), c.expected);
    // Cells must be strings and widths must be integers, so a number cell or a fractional width
    // raises TypeError.
    EXPECT_THROW(print_row(Value::list({1}), Value()), TypeError);
    EXPECT_THROW(print_row(Value::list({"a"}), Value::list({1.5})), TypeError);
    // Each column gets its width plus two dashes, so widths 0 and 2 give 2 and 4 dashes.
    EXPECT_EQ(print_table_separator(Value::list({0, 2})), "|--|----|\n");
    EXPECT_EQ(print_table_separator(Value::list({})), "||\n");
}

TEST(JsonProcessor, WideningsNameThePathToTheTable) {
    Value tree = page({text("a"), node("div", {text("b"), node("section", {holder(Value::list({Value::list({"x", "y"})}),
                                                                                   Value::list({"body"}), Value::list({1, 9}))})})});
    JsonProcessor p;
    ASSERT_TRUE(p.process_item(tree));
    ASSERT_EQ(p.widenings.size(), 1u);
    // The path is child indexes from the page down: item 1 (the div), its child 1 (the section),
    // then that node's child 0 (the table holder).
    EXPECT_EQ(p.widenings[0].path, (std::vector<size_t>{1, 1, 0}));
    // Only column 0 changes, from width 1 to 6, and column 1 keeps 9.
    EXPECT_EQ(p.widenings[0].columns, (std::vector<std::pair<size_t, int64_t>>{{0, 6}}));
    // the core's own copy of the tree carries the widened list too
    const Value& widths = tree.items()[1].as_dict().at("content").items()[1].as_dict().at("content").items()[0]
                              .as_dict().at("content").items()[0].as_dict().at("table_meta").as_dict()
                              .at("max_char_count_per_column");
    EXPECT_EQ(widths, Value::list({6, 9}));
    EXPECT_EQ(texts(p.result).size(), 3u);
}

TEST(JsonProcessor, DepthIsBoundedAndTheFailureIsContained) {
    // The depths are one under and one over kMaxNesting, plus a very deep tree; past the limit,
    // process_item returns false and the loop goes on.
    for (int depth : {kMaxNesting - 1, kMaxNesting + 1, 20000}) {
        Value inner = text("deep");
        // Each round wraps the tree so far in one more div, so the text ends up depth nodes below
        // the page.
        for (int i = 0; i < depth; ++i) {
            std::vector<Value> only;
            only.push_back(std::move(inner));
            inner = node("div", std::move(only));
        }
        std::vector<Value> top;
        top.push_back(std::move(inner));
        Value tree = page(std::move(top));
        JsonProcessor p;
        EXPECT_EQ(p.process_item(tree), depth < kMaxNesting) << depth;
    }
}

TEST(JsonProcessor, ElementIdsRunOnAcrossPartsAndBlocks) {
    Value tree = page({node("ul", {node("li", {text("a"), node("b", {text("b")})})}),
                       holder(Value::list({Value::list({"H"}), Value::list({"x"}), Value::list({"H"}), Value::list({"y"})}),
                              Value::list({"header", "body", "header", "body"}), Value::list({1})),
                       text("z")});
    JsonProcessor p;
    ASSERT_TRUE(p.process_item(tree));
    ASSERT_EQ(p.result.size(), 5u);
    // Ids count from 1 in output order and run on across the list, the table blocks and the
    // trailing text.
    for (size_t i = 0; i < p.result.size(); ++i)
        EXPECT_EQ(*p.result[i].to_element().meta(keys::element_id), Value(static_cast<int64_t>(i + 1)));
    EXPECT_EQ(*p.result[1].to_element().meta(keys::parent_id), Value(1));
    EXPECT_EQ(p.result[0].text, "- a");
    // The counter ends one past the last id handed out.
    EXPECT_EQ(p.element_id, 6);
}

TEST(JsonProcessor, PageMetadataDropsWorkingKeys) {
    Dict md = page_md();
    md.set("line_break", Value(true));
    md.set("list_type", Value("ul"));
    md.set("lang", Value("en"));
    auto page = page_metadata(Value(md));
    std::vector<std::string> keys;
    for (const auto& [k, v] : *page) keys.push_back(k.as_str());
    // line_break and list_type are dropped, and the remaining keys keep their insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "lang"}));
    Dict bad = page_md();
    bad.set("source", Value(3));
    // A non-string source, or null metadata, raises ValidationError.
    EXPECT_THROW(page_metadata(Value(bad)), ValidationError);
    EXPECT_THROW(page_metadata(Value()), ValidationError);
}

}  // namespace
}  // namespace orvant::parser::html
