#include "loader/json/json_elements_loader.h"

#include "model/element_record.h"
#include "model/metadata_keys.h"

namespace orvant::loader::json_elements {

namespace {

constexpr std::string_view chunk_relation_metadata[] = {keys::chunk_id, keys::next_chunk, keys::previous_chunk,
                                                       keys::parent_chunk, keys::children_chunk};

}  // namespace

Dict file_id_changes(const Dict& metadata, const Value& new_file_id) {
    Dict changes;
    static const Value none;
    const Value& old_id = metadata.get(keys::file_id, none);
    changes.set(keys::file_id, new_file_id);
    if (!old_id.truthy()) return changes;
    for (std::string_view key : chunk_relation_metadata) {
        const Value& link = metadata.get(key, none);
        if (!link.truthy()) continue;
        if (!link.is_str())
            throw LinkValueError(std::string("'") + link.type_name() + "' object has no attribute 'removeprefix'");
        if (!old_id.is_str())
            throw FileIdTypeError(std::string("removeprefix() argument must be str, not ") + old_id.type_name());
        if (!new_file_id.is_str())
            throw FileIdTypeError(std::string("unsupported operand type(s) for +: '") + new_file_id.type_name() +
                                  "' and 'str'");
        std::string_view rest = link.as_str();
        const std::string& old = old_id.as_str();
        if (rest.substr(0, old.size()) == old) rest.remove_prefix(old.size());
        changes.set(key, Value(new_file_id.as_str() + std::string(rest)));
    }
    return changes;
}

void update_records_file_id(Value& records, const Value& new_file_id) {
    for (Value& record : records.items()) {
        Dict& md = model::record_metadata(record);
        for (auto& [k, v] : file_id_changes(md, new_file_id)) md.set(k, v);
    }
}

}  // namespace orvant::loader::json_elements
