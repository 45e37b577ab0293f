// The element record every loader, parser and chunker works on: text, structure and metadata.
//
// Metadata is an insertion-ordered list of (key id, value) entries: the declared fields source,
// source_type and loaded_datetime first, then the extra keys in the order they were first set.
// Keys are ids from the key registry (model/metadata_keys.h), so a lookup compares integers.
// Metadata read from a caller's record remembers that record's position (`origin`) until anything
// writes to it: the conversion back to the host then copies the caller's own metadata instead of
// converting entry by entry.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/element_constants.h"
#include "model/metadata_keys.h"
#include "value/value.h"

namespace orvant::model {

using keys::KeyId;

class Metadata {
public:
    struct Entry {
        KeyId key;
        Value value;
    };

    // Copies share their entries until one of them is written to (a document's elements may share
    // a handful of metadata maps between millions of records). A pointer from a writable lookup
    // stays valid until the metadata is copied or written again.
    Metadata() = default;

    size_t size() const { return e_ ? e_->size() : 0; }
    bool empty() const { return size() == 0; }
    void reserve(size_t n) { own().reserve(n); }
    void clear() {
        written();
        e_.reset();
    }
    const std::vector<Entry>& entries() const { return e_ ? *e_ : no_entries(); }
    std::vector<Entry>::const_iterator begin() const { return entries().begin(); }
    std::vector<Entry>::const_iterator end() const { return entries().end(); }

    const Value* find(KeyId k) const {
        for (const Entry& e : entries())
            if (e.key == k) return &e.value;
        return nullptr;
    }
    // Writable access marks the metadata as changed.
    Value* find(KeyId k) {
        const std::vector<Entry>& now = entries();
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i].key == k) {
                written();
                return &own()[i].value;
            }
        return nullptr;
    }
    bool contains(KeyId k) const { return find(k) != nullptr; }
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    bool contains(const char* name) const { return find(std::string_view(name)) != nullptr; }
    // The value under the key; std::out_of_range naming it when absent.
    const Value& at(KeyId k) const;
    const Value& at(std::string_view name) const;
    // Insert or replace (keeping its place).
    Value& set(KeyId k, Value v);
    bool erase(KeyId k);

    // By name: a lookup of a name never interned finds nothing; set interns the name.
    const Value* find(std::string_view name) const;
    Value* find(std::string_view name);
    Value& set(std::string_view name, Value v) { return set(keys::intern(name), std::move(v)); }
    Value& set(const char* name, Value v) { return set(std::string_view(name), std::move(v)); }
    Value& set(const std::string& name, Value v) { return set(std::string_view(name), std::move(v)); }
    const Value* find(const char* name) const { return find(std::string_view(name)); }
    Value* find(const char* name) { return find(std::string_view(name)); }
    bool erase(std::string_view name);
    bool erase(const char* name) { return erase(std::string_view(name)); }
    // A key given as a value must be a str.
    Value& set(const Value& key, Value v);

    // The entries, moved out (copied out when shared); the metadata is left empty.
    std::vector<Entry> release() {
        written();
        std::vector<Entry> out;
        if (e_ && e_.use_count() == 1)
            out = std::move(*e_);
        else if (e_)
            out = *e_;
        e_.reset();
        return out;
    }

    // Appends without looking for the key (the caller knows it is new).
    void append(KeyId k, Value v) {
        written();
        own().push_back({k, std::move(v)});
    }

    // Same pairs, order ignored.
    bool operator==(const Metadata& o) const;

    // Whether the two share their entries (one was copied from the other and neither written to
    // since), and whether any other metadata shares these.
    bool shares_with(const Metadata& o) const { return e_ && e_ == o.e_; }
    bool shared() const { return e_ && e_.use_count() > 1; }
    // Identifies the shared entries (null when empty).
    const void* identity() const { return e_.get(); }

    // As a Dict with str keys, and back (a key that is not a str is std::invalid_argument).
    Dict to_dict() const;
    static Metadata from_dict(const Dict& d);

    // Position of the caller's record these entries are exactly the metadata of, or no_origin
    // (set by the conversion from the host; any write clears it).
    static constexpr uint32_t no_origin = std::numeric_limits<uint32_t>::max();
    uint32_t origin() const { return origin_; }
    void set_origin(uint32_t position) { origin_ = position; }

    // Metadata read in part: only the keys a stage reads were taken from the caller's record, so
    // the entries are not the whole metadata and the record goes back as its origin's. Writing to
    // it is a std::logic_error.
    bool partial() const { return partial_; }
    void set_partial(uint32_t origin) {
        origin_ = origin;
        partial_ = true;
    }

private:
    static const std::vector<Entry>& no_entries();
    void written() {
        if (partial_) throw std::logic_error("metadata read in part cannot be changed");
        origin_ = no_origin;
    }
    // The entries, made this metadata's own first when they are shared.
    std::vector<Entry>& own() {
        if (!e_)
            e_ = std::make_shared<std::vector<Entry>>();
        else if (e_.use_count() > 1)
            e_ = std::make_shared<std::vector<Entry>>(*e_);
        return *e_;
    }

    std::shared_ptr<std::vector<Entry>> e_;
    uint32_t origin_ = no_origin;
    bool partial_ = false;
};

struct Record {
    std::string text;
    std::string structure{structure::uncategorized_text};
    Metadata metadata;

    const Value* meta(KeyId k) const { return metadata.find(k); }
    const Value* meta(std::string_view name) const { return metadata.find(name); }
    bool is(std::string_view s) const { return structure == s; }
};

using Records = std::vector<Record>;

// Metadata holding the three declared fields, in their order.
Metadata declared_metadata(std::string source, std::string source_type, std::string loaded_datetime);

// A record as an element record Value ({"text", "structure", "metadata"}), and back. Reading checks
// what the record model checks, with the host's errors below.
Value to_value(Record r);
Value to_value(Records records);
Record record_from_value(Value&& v);
Records records_from_value(Value&& list);

// Failures of reading element records; the bindings give them the host's exception types.
struct KeyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct AttributeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A record the record model rejects: a required string field of `model` ("Element" or
// "ElementMetadata") that is missing (`input` none and `missing` set) or not a string.
struct ValidationError : std::invalid_argument {
    ValidationError(std::string model, std::string field, bool missing, Value input);
    std::string model, field;
    bool missing;
    Value input;
};

}  // namespace orvant::model
