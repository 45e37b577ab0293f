#include "loader/json/json_elements_loader.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvant::loader::json_elements
