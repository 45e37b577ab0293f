#include "parser/parser_element.h"

#include "model/metadata_keys.h"

namespace orvant::parser {

ValidationError::ValidationError(std::string model_, std::string field_, bool missing_, Value input_)
    : std::invalid_argument("1 validation error for " + model_ + "\n" + field_ + "\n  " +
                            (missing_ ? "Field required" : "Input should be a valid string")),
      model(std::move(model_)),
      field(std::move(field_)),
      missing(missing_),
      input(std::move(input_)) {}

namespace {

Value& required_key(Dict& record, std::string_view key) {
    Value* v = record.find(key);
    if (!v) throw KeyError(std::string(key));
    return *v;
}

Value take_required_string(Dict& from, std::string_view key, const char* model) {
    Value* v = from.find(key);
    if (!v) throw ValidationError(model, std::string(key), true, Value());
    if (!v->is_str()) throw ValidationError(model, std::string(key), false, *v);
    return std::move(*v);
}

Element element_from_record(Value& item) {
    if (!item.is_dict())
        throw TypeError(std::string("element record must be a dict, not ") + item.type_name());
    Dict& record = item.as_dict();
    // Looked up in this order, so a record missing several keys names the first of them.
    Value& text = required_key(record, keys::text);
    Value& structure = required_key(record, keys::structure);
    Value& metadata = required_key(record, keys::metadata);
    if (!metadata.is_dict())
        throw TypeError(std::string("metadata must be a mapping, not ") + metadata.type_name());
    Dict& given = metadata.as_dict();
    for (const auto& [k, v] : given)
        if (!k.is_str()) throw TypeError("keywords must be strings");

    Element e;
    Dict& md = e.metadata;
    const auto& items = given.items();
    const bool declared_first = items.size() >= 3 && items[0].first == Value(keys::source) &&
                                items[1].first == Value(keys::source_type) &&
                                items[2].first == Value(keys::loaded_datetime);
    if (declared_first) {
        // The usual record: validate the three declared fields and take the mapping over whole.
        for (int i = 0; i < 3; ++i) {
            const char* field = i == 0 ? "source" : i == 1 ? "source_type" : "loaded_datetime";
            if (!items[i].second.is_str()) throw ValidationError("ElementMetadata", field, false, items[i].second);
        }
        md = std::move(given);
    } else {
        md.reserve(given.size());
        md.set(keys::source, take_required_string(given, keys::source, "ElementMetadata"));
        md.set(keys::source_type, take_required_string(given, keys::source_type, "ElementMetadata"));
        md.set(keys::loaded_datetime, take_required_string(given, keys::loaded_datetime, "ElementMetadata"));
        for (const auto& [k, v] : given) {
            const std::string& name = k.as_str();
            if (name == keys::source || name == keys::source_type || name == keys::loaded_datetime) continue;
            md.set(name, v);
        }
    }
    if (!text.is_str()) throw ValidationError("Element", std::string(keys::text), false, text);
    if (!structure.is_str()) throw ValidationError("Element", std::string(keys::structure), false, structure);
    e.text = std::move(text.as_str());
    e.structure = std::move(structure.as_str());
    return e;
}

}  // namespace

std::vector<Element> elements_from_records(Value&& records) {
    if (!records.is_sequence())
        throw TypeError(std::string("elements must be a list of element records, not ") + records.type_name());
    auto& items = records.items();
    std::vector<Element> out;
    out.reserve(items.size());
    for (auto& item : items) out.push_back(element_from_record(item));
    return out;
}

Value elements_to_records(std::vector<Element>&& elements) {
    List out;
    out.items.reserve(elements.size());
    for (auto& e : elements) {
        Dict record;
        record.reserve(3);
        record.set(keys::text, Value(std::move(e.text)));
        record.set(keys::structure, Value(std::move(e.structure)));
        record.set(keys::metadata, Value(std::move(e.metadata)));
        out.items.emplace_back(std::move(record));
    }
    elements.clear();
    return Value(std::move(out));
}

double number_of(const Value& v, const char* what) {
    if (!v.is_number())
        throw TypeError(std::string(what) + " must be a number, not '" + v.type_name() + "'");
    return v.to_double();
}

}  // namespace orvant::parser
