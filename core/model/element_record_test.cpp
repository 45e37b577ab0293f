/*
 * Tests element records. They check the key order of records and of their metadata, writes made in
 * place through the mutable metadata accessor, and the exceptions for missing or mistyped parts.
 * They also check that each heading structure matches the heading context key of the same level.
 */
#include "model/element_record.h"

#include <gtest/gtest.h>

#include "model/metadata_keys.h"

namespace orvant::model {
namespace {

// Keys are collected in iteration order, so the comparisons check order as well as membership.
std::vector<std::string> keys_of(const Dict& d) {
    std::vector<std::string> out;
    for (const auto& [k, v] : d) out.push_back(k.as_str());
    return out;
}

TEST(ElementRecord, KeysComeInRecordOrder) {
    Dict md = make_metadata("a.pdf", "pdf", "2024-01-02 03:04:05");
    md.set(keys::page_number, Value(3));
    md.set(keys::coordinates, Value::list({1, 2, 3, 4}));
    // No structure is given, so the default "uncategorized" is expected.
    Value rec = make_record("Hello", std::move(md));
    EXPECT_EQ(keys_of(rec.as_dict()), (std::vector<std::string>{"text", "structure", "metadata"}));
    EXPECT_EQ(record_structure(rec), "uncategorized");
    EXPECT_EQ(record_text(rec), "Hello");
    EXPECT_EQ(keys_of(record_metadata(rec)),
              (std::vector<std::string>{"source", "source_type", "loaded_datetime", "page_number", "coordinates"}));
}

TEST(ElementRecord, MetadataIsWritableInPlace) {
    Value rec = make_record("t", make_metadata("s", "txt", "d"), std::string(structure::table));
    // The key must appear in the record itself, which shows that record_metadata returns a
    // reference into the record.
    record_metadata(rec).set(keys::raw_table, Value::list({Value::list({"a", "b"})}));
    EXPECT_TRUE(record_metadata(rec).contains(keys::raw_table));
    EXPECT_EQ(record_structure(rec), "table");
}

TEST(ElementRecord, MissingPartsAreErrors) {
    Value bare(Dict{});
    EXPECT_THROW(record_text(bare), std::out_of_range);
    EXPECT_THROW(record_metadata(bare), std::out_of_range);
    Value wrong = make_record("t", Dict{});
    // The text key stays but now holds an integer, so as_str throws bad_variant_access and not
    // out_of_range.
    wrong.as_dict().set(keys::text, Value(1));
    EXPECT_THROW(record_text(wrong), std::bad_variant_access);
}

TEST(ElementRecord, HeadingStructuresFollowTheirLevel) {
    EXPECT_EQ(structure::heading[0], "heading");
    // Checks levels 1 to 6: both the structure and the context key must read "heading N".
    for (int level = 1; level <= structure::max_heading_level; ++level) {
        EXPECT_EQ(structure::heading[level], "heading " + std::to_string(level));
        EXPECT_EQ(keys::heading_level[level], structure::heading[level]);
    }
}

}  // namespace
}  // namespace orvant::model
