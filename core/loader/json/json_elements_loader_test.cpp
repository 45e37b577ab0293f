#include "loader/json/json_elements_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace orvant::loader::json_elements {
namespace {

model::Metadata metadata(const Dict& d) { return model::Metadata::from_dict(d); }

TEST(JsonElementsLoader, ReprefixesSetLinksOnly) {
    model::Metadata md = metadata({{"file_id", "A"}, {"chunk_id", "A-7"}, {"next_chunk", "C-7"}, {"previous_chunk", Value()}});
    Dict changes = file_id_changes(md, Value("B")).to_dict();
    EXPECT_EQ(changes, (Dict{{"file_id", "B"}, {"chunk_id", "B-7"}, {"next_chunk", "BC-7"}}));
    EXPECT_EQ(file_id_changes(metadata({{"chunk_id", "A-1"}}), Value("B")).to_dict(), (Dict{{"file_id", "B"}}));
    EXPECT_THROW(file_id_changes(metadata({{"file_id", "A"}, {"chunk_id", 3}}), Value("B")), LinkValueError);
    EXPECT_THROW(file_id_changes(metadata({{"file_id", "A"}, {"chunk_id", "A-1"}}), Value(3)), FileIdTypeError);
}

TEST(JsonElementsLoader, UpdatesRecordsInOrder) {
    model::Records records(1);
    records[0].metadata = metadata({{"file_id", "A"}, {"parent_chunk", "A-0"}, {"note", "A-9"}});
    update_records_file_id(records, Value("Z"));
    EXPECT_EQ(records[0].metadata.to_dict(), (Dict{{"file_id", "Z"}, {"parent_chunk", "Z-0"}, {"note", "A-9"}}));
}

// The first fault of shape, in the element model's order, with its kind and place.
TEST(JsonElementsLoader, ChecksSavedRecordsInTheModelsOrder) {
    using Kind = SavedRecordsError::Kind;
    const Value good(Dict{{"text", "t"}, {"structure", "s"}, {"metadata", Dict{}}});
    auto fault = [](const Value& content) -> std::pair<Kind, std::string> {
        try {
            check_saved_records(content, "f.json");
        } catch (const SavedRecordsError& e) {
            return {e.kind, e.what()};
        }
        return {Kind::WrongKind, "passed"};
    };
    EXPECT_EQ(fault(Value::list({good, good})).second, "passed");
    EXPECT_EQ(fault(Value(Dict{{"a", 1}})),
              std::make_pair(Kind::WrongKind, std::string("f.json holds a JSON object, not an array of element records")));
    EXPECT_EQ(fault(Value::list({good, Value(1.5), Value(Dict{})})).second,
              "f.json: the record at index 1 is a JSON number, not an object with \"text\", \"structure\" and \"metadata\"");
    EXPECT_EQ(fault(Value::list({Value(Dict{{"metadata", 1}, {"text", "t"}})})),
              std::make_pair(Kind::MissingKey, std::string("f.json: the record at index 0 has no \"structure\"")));
    EXPECT_EQ(fault(Value::list({Value(Dict{{"metadata", "m"}, {"structure", "s"}, {"text", "t"}})})),
              std::make_pair(Kind::WrongKind,
                             std::string("f.json: the record at index 0 has a JSON string as its \"metadata\", not an object")));
}

}  // namespace
}  // namespace orvant::loader::json_elements
