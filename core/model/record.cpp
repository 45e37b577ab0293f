/*
 * Implements the metadata map's out-of-line members and the conversion of records to and from the
 * generic Value tree. Every metadata write calls written() and then own(): partial metadata throws
 * before anything is copied, any origin is cleared, and shared entries are copied before they
 * change. Name-based calls first turn the name into a key id through the key registry. Reading a
 * record checks, in this order: the dict shape, the required keys, the metadata keys, the declared
 * fields, the extra keys, and then the text and structure types.
 */
#include "model/record.h"

namespace orvant::model {

// The message is three lines. For example, ("Element", "text", false, v) gives "1 validation error
// for Element", then "text", then "  Input should be a valid string".
ValidationError::ValidationError(std::string model_, std::string field_, bool missing_, Value input_)
    : std::invalid_argument("1 validation error for " + model_ + "\n" + field_ + "\n  " +
                            (missing_ ? "Field required" : "Input should be a valid string")),
      model(std::move(model_)),
      field(std::move(field_)),
      missing(missing_),
      input(std::move(input_)) {}

// ---- Metadata ---------------------------------------------------------------------------------

const std::vector<Metadata::Entry>& Metadata::no_entries() {
    // This is one static empty vector, so entries() can return a reference even when no entries
    // were ever allocated.
    static const std::vector<Entry> none;
    return none;
}

Value& Metadata::set(KeyId k, Value v) {
    written();
    std::vector<Entry>& entries = own();
    for (Entry& e : entries)
        if (e.key == k) {
            // A replaced key keeps its place, so the entry order stays the order in which keys
            // were first set.
            e.value = std::move(v);
            return e.value;
        }
    entries.push_back({k, std::move(v)});
    return entries.back().value;
}

bool Metadata::erase(KeyId k) {
    // The search runs on the shared entries first, so erasing an absent key neither copies them
    // nor clears the origin.
    const std::vector<Entry>& now = entries();
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i].key == k) {
            written();
            std::vector<Entry>& entries = own();
            entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
            return true;
        }
    return false;
}

const Value* Metadata::find(std::string_view name) const {
    // keys::find does not intern, so a name that was never registered simply finds nothing.
    auto k = keys::find(name);
    return k ? find(*k) : nullptr;
}

Value* Metadata::find(std::string_view name) {
    auto k = keys::find(name);
    return k ? find(*k) : nullptr;
}

const Value& Metadata::at(KeyId k) const {
    const Value* v = find(k);
    if (!v) throw std::out_of_range(std::string(keys::name(k)));
    return *v;
}

const Value& Metadata::at(std::string_view name) const {
    const Value* v = find(name);
    if (!v) throw std::out_of_range(std::string(name));
    return *v;
}

bool Metadata::erase(std::string_view name) {
    auto k = keys::find(name);
    return k && erase(*k);
}

Value& Metadata::set(const Value& key, Value v) {
    if (!key.is_str()) throw TypeError("keywords must be strings");
    return set(std::string_view(key.as_str()), std::move(v));
}

bool Metadata::operator==(const Metadata& o) const {
    // Order is ignored: the sizes must match and each entry must be found in o with an equal
    // value. This relies on each key appearing once.
    if (size() != o.size()) return false;
    for (const Entry& e : entries()) {
        const Value* v = o.find(e.key);
        if (!v || !(*v == e.value)) return false;
    }
    return true;
}

Dict Metadata::to_dict() const {
    Dict d;
    d.reserve(size());
    // Key ids go back to their registry names, so the origin and the sharing are not carried over.
    for (const Entry& e : entries()) d.set(Value(keys::name(e.key)), e.value);
    return d;
}

Metadata Metadata::from_dict(const Dict& d) {
    Metadata m;
    m.reserve(d.size());
    for (const auto& [k, v] : d) {
        if (!k.is_str()) throw std::invalid_argument("metadata key of type " + std::string(k.type_name()));
        m.set(std::string_view(k.as_str()), v);
    }
    return m;
}

Metadata declared_metadata(std::string source, std::string source_type, std::string loaded_datetime) {
    Metadata m;
    m.reserve(3);
    // append skips the key search, because m starts empty and the three ids differ.
    m.append(keys::source_id, Value(std::move(source)));
    m.append(keys::source_type_id, Value(std::move(source_type)));
    m.append(keys::loaded_datetime_id, Value(std::move(loaded_datetime)));
    return m;
}

// ---- records as Values ------------------------------------------------------------------------

Value to_value(Record r) {
    Dict d;
    d.reserve(3);
    d.set(keys::text, Value(std::move(r.text)));
    d.set(keys::structure, Value(std::move(r.structure)));
    d.set(keys::metadata, Value(r.metadata.to_dict()));
    return Value(std::move(d));
}

Value to_value(Records records) {
    List out;
    out.items.reserve(records.size());
    for (Record& r : records) out.items.push_back(to_value(std::move(r)));
    return Value(std::move(out));
}

namespace {

Value& required_key(Dict& record, std::string_view key) {
    Value* v = record.find(key);
    if (!v) throw KeyError(std::string(key));
    return *v;
}

}  // namespace

Record record_from_value(Value&& item) {
    // The item is consumed, and strings and values are moved out of it.
    if (!item.is_dict()) throw TypeError(std::string("element record must be a dict, not ") + item.type_name());
    Dict& record = item.as_dict();
    // Looked up in this order, so a record missing several keys names the first of them.
    Value& text = required_key(record, keys::text);
    Value& structure = required_key(record, keys::structure);
    Value& metadata = required_key(record, keys::metadata);
    if (!metadata.is_dict()) throw TypeError(std::string("metadata must be a mapping, not ") + metadata.type_name());
    Dict& given = metadata.as_dict();
    // Every metadata key is checked for being a str before any field is checked, so a bad key wins
    // over a missing field.
    for (const auto& [k, v] : given)
        if (!k.is_str()) throw TypeError("keywords must be strings");

    Record r;
    Metadata& md = r.metadata;
    md.reserve(given.size());
    // The declared fields first, whatever order the mapping has them in.
    for (KeyId k : {keys::source_id, keys::source_type_id, keys::loaded_datetime_id}) {
        Value* v = given.find(keys::name(k));
        if (!v) throw ValidationError("ElementMetadata", std::string(keys::name(k)), true, Value());
        if (!v->is_str()) throw ValidationError("ElementMetadata", std::string(keys::name(k)), false, *v);
        md.append(k, std::move(*v));
    }
    for (auto& [k, v] : given) {
        // Every extra key is interned, so it gets an id even if it was never seen before.
        KeyId id = keys::intern(k.as_str());
        // Declared fields were appended above, so they are skipped here to avoid duplicates.
        if (keys::is_declared(id)) continue;
        md.append(id, std::move(const_cast<Value&>(v)));
    }
    // These checks come after the metadata checks, so a record with both a bad source and a
    // non-str text reports the source.
    if (!text.is_str()) throw ValidationError("Element", std::string(keys::text), false, text);
    if (!structure.is_str()) throw ValidationError("Element", std::string(keys::structure), false, structure);
    r.text = std::move(text.as_str());
    r.structure = std::move(structure.as_str());
    return r;
}

Records records_from_value(Value&& records) {
    if (!records.is_sequence())
        throw TypeError(std::string("elements must be a list of element records, not ") + records.type_name());
    auto& items = records.items();
    Records out;
    out.reserve(items.size());
    // Records are converted in order; the first failure propagates and the partial result is
    // dropped.
    for (auto& item : items) out.push_back(record_from_value(std::move(item)));
    return out;
}

}  // namespace orvant::model
