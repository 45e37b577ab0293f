#include "loader/json/json_elements_loader.h"

#include "model/metadata_keys.h"

namespace orvant::loader::json_elements {

model::Metadata file_id_changes(const model::Metadata& metadata, const Value& new_file_id) {
    model::Metadata changes;
    static const Value none;
    constexpr keys::KeyId file_id = keys::id(keys::file_id);
    const Value* given = metadata.find(file_id);
    const Value& old_id = given ? *given : none;
    changes.set(file_id, new_file_id);
    if (!old_id.truthy()) return changes;
    for (keys::KeyId key : chunk_relation_metadata) {
        const Value* found = metadata.find(key);
        const Value& link = found ? *found : none;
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

void update_records_file_id(model::Records& records, const Value& new_file_id) {
    for (model::Record& record : records)
        for (const auto& change : file_id_changes(record.metadata, new_file_id))
            record.metadata.set(change.key, change.value);
}

}  // namespace orvant::loader::json_elements
