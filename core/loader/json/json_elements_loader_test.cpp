#include "loader/json/json_elements_loader.h"

#include <gtest/gtest.h>

namespace orvant::loader::json_elements {
namespace {

TEST(JsonElementsLoader, ReprefixesSetLinksOnly) {
    Dict md{{"file_id", "A"}, {"chunk_id", "A-7"}, {"next_chunk", "C-7"}, {"previous_chunk", Value()}};
    Dict changes = file_id_changes(md, Value("B"));
    EXPECT_EQ(changes, (Dict{{"file_id", "B"}, {"chunk_id", "B-7"}, {"next_chunk", "BC-7"}}));
    EXPECT_EQ(file_id_changes(Dict{{"chunk_id", "A-1"}}, Value("B")), (Dict{{"file_id", "B"}}));
    EXPECT_THROW(file_id_changes(Dict{{"file_id", "A"}, {"chunk_id", 3}}, Value("B")), LinkValueError);
    EXPECT_THROW(file_id_changes(Dict{{"file_id", "A"}, {"chunk_id", "A-1"}}, Value(3)), FileIdTypeError);
}

TEST(JsonElementsLoader, UpdatesRecordsInOrder) {
    Value records = Value::list({Value(Dict{{"text", "t"}, {"structure", "s"},
                                            {"metadata", Dict{{"file_id", "A"}, {"parent_chunk", "A-0"}}}})});
    update_records_file_id(records, Value("Z"));
    const Dict& md = records.items()[0].as_dict().at("metadata").as_dict();
    EXPECT_EQ(md.at("file_id").as_str(), "Z");
    EXPECT_EQ(md.at("parent_chunk").as_str(), "Z-0");
}

}  // namespace
}  // namespace orvant::loader::json_elements
