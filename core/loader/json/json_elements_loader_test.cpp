/*
 * Unit tests for the saved-elements helpers. They pin down how chunk links are re-prefixed under a
 * new file id and how records are updated in place. They also fix the order in which
 * check_saved_records reports the first fault of saved content, with its kind and exact message.
 * Inputs are built in memory from Dict and Value literals. Results are compared as dicts, or as
 * the kind and text of the caught SavedRecordsError.
 */
#include "loader/json/json_elements_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace orvant::loader::json_elements {
namespace {

// Lets each test write metadata as a literal Dict of key/value pairs.
model::Metadata metadata(const Dict& d) { return model::Metadata::from_dict(d); }

TEST(JsonElementsLoader, ReprefixesSetLinksOnly) {
    // Old id "A": chunk_id "A-7" loses one leading "A" and gains "B", giving "B-7". next_chunk
    // "C-7" has no leading "A", so it just gains the prefix, giving "BC-7". The null
    // previous_chunk counts as unset and is absent from the changes.
    model::Metadata md = metadata({{"file_id", "A"}, {"chunk_id", "A-7"}, {"next_chunk", "C-7"}, {"previous_chunk", Value()}});
    Dict changes = file_id_changes(md, Value("B")).to_dict();
    EXPECT_EQ(changes, (Dict{{"file_id", "B"}, {"chunk_id", "B-7"}, {"next_chunk", "BC-7"}}));
    // Without an old file_id the links are not touched, so only file_id appears in the changes.
    EXPECT_EQ(file_id_changes(metadata({{"chunk_id", "A-1"}}), Value("B")).to_dict(), (Dict{{"file_id", "B"}}));
    // A set link that is not text cannot be re-prefixed and throws LinkValueError.
    EXPECT_THROW(file_id_changes(metadata({{"file_id", "A"}, {"chunk_id", 3}}), Value("B")), LinkValueError);
    // A non-text new id throws FileIdTypeError once there is a link to re-prefix.
    EXPECT_THROW(file_id_changes(metadata({{"file_id", "A"}, {"chunk_id", "A-1"}}), Value(3)), FileIdTypeError);
}

TEST(JsonElementsLoader, UpdatesRecordsInOrder) {
    model::Records records(1);
    // "note" is not a chunk link, so it keeps its "A-9" value although it starts with the old id.
    records[0].metadata = metadata({{"file_id", "A"}, {"parent_chunk", "A-0"}, {"note", "A-9"}});
    update_records_file_id(records, Value("Z"));
    EXPECT_EQ(records[0].metadata.to_dict(), (Dict{{"file_id", "Z"}, {"parent_chunk", "Z-0"}, {"note", "A-9"}}));
}

// The first fault of shape, in the element model's order, with its kind and place.
TEST(JsonElementsLoader, ChecksSavedRecordsInTheModelsOrder) {
    using Kind = SavedRecordsError::Kind;
    // A record that passes every check; it fills the places around the faulty records.
    const Value good(Dict{{"text", "t"},
                          {"structure", "s"},
                          {"metadata", Dict{{"source", "a"}, {"source_type", "pdf"}, {"loaded_datetime", "d"}}}});
    // Reduces the outcome to (kind, message). A pass is reported as WrongKind with "passed", so
    // tests that expect a pass compare only .second.
    auto fault = [](const Value& content) -> std::pair<Kind, std::string> {
        try {
            check_saved_records(content, "f.json");
        } catch (const SavedRecordsError& e) {
            return {e.kind, e.what()};
        }
        return {Kind::WrongKind, "passed"};
    };
    EXPECT_EQ(fault(Value::list({good, good})).second, "passed");
    // Any top-level value that is not an array is a WrongKind fault, even a non-empty object.
    EXPECT_EQ(fault(Value(Dict{{"a", 1}})),
              std::make_pair(Kind::WrongKind, std::string("f.json holds a JSON object, not an array of element records")));
    // Index 1 is reported although the empty object at index 2 is faulty too: only the first fault
    // counts.
    EXPECT_EQ(fault(Value::list({good, Value(1.5), Value(Dict{})})).second,
              "f.json: the record at index 1 is a JSON number, not an object with \"text\", \"structure\" and \"metadata\"");
    // The non-object metadata is not reported because the missing "structure" key is checked
    // first.
    EXPECT_EQ(fault(Value::list({Value(Dict{{"metadata", 1}, {"text", "t"}})})),
              std::make_pair(Kind::MissingKey, std::string("f.json: the record at index 0 has no \"structure\"")));
    // A metadata value that is present but not an object is WrongKind, not MissingKey.
    EXPECT_EQ(fault(Value::list({Value(Dict{{"metadata", "m"}, {"structure", "s"}, {"text", "t"}})})),
              std::make_pair(Kind::WrongKind,
                             std::string("f.json: the record at index 0 has a JSON string as its \"metadata\", not an object")));
}

// Values the record model refuses: the first faulty record is named, whatever the later ones lack;
// within a record the metadata's fields come before the text and the structure.
TEST(JsonElementsLoader, ChecksTheValuesOfSavedRecords) {
    using Kind = SavedRecordsError::Kind;
    const Dict md{{"source", "a"}, {"source_type", "pdf"}, {"loaded_datetime", "d"}};
    // Builds one record from its three parts, so each case varies only the part under test.
    auto rec = [&](Value text, Value structure, Dict metadata) {
        return Value(
            Dict{{"text", std::move(text)}, {"structure", std::move(structure)}, {"metadata", std::move(metadata)}});
    };
    auto fault = [](const Value& content) -> std::pair<Kind, std::string> {
        try {
            check_saved_records(content, "f.json");
        } catch (const SavedRecordsError& e) {
            return {e.kind, e.what()};
        }
        return {Kind::WrongKind, "passed"};
    };
    // Copies of the valid metadata, one without "source" and one with a null "source_type".
    Dict no_source = md;
    no_source.erase("source");
    Dict null_type = md;
    null_type.set("source_type", Value());
    EXPECT_EQ(fault(Value::list({rec("t", "s", md), rec("t", "s", md)})).second, "passed");
    // A non-string "text" is BadValue, and the later record that lacks keys is never reached.
    EXPECT_EQ(fault(Value::list({rec(5, "s", md), Value(Dict{{"text", "t"}})})),
              std::make_pair(Kind::BadValue,
                             std::string("f.json: the record at index 0 has a JSON number as its \"text\", not a string")));
    EXPECT_EQ(fault(Value::list({rec("t", "s", md), rec("t", Value::list({}), md)})).second,
              "f.json: the record at index 1 has a JSON array as its \"structure\", not a string");
    // A missing metadata field is BadValue, not MissingKey, and it wins over the bad "text" of the
    // same record.
    EXPECT_EQ(fault(Value::list({rec(5, "s", no_source)})),
              std::make_pair(Kind::BadValue,
                             std::string("f.json: the record at index 0 has no \"source\" in its \"metadata\"")));
    // The null "source_type" is reported before the numeric "structure", since metadata fields
    // come first.
    EXPECT_EQ(fault(Value::list({rec("t", 1, null_type)})).second,
              "f.json: the record at index 0 has a JSON null as the \"source_type\" of its \"metadata\", not a string");
}

}  // namespace
}  // namespace orvant::loader::json_elements
