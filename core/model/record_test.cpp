/*
 * Tests the C++ record model: Metadata as an insertion-ordered map whose keys are interned ids or
 * names, its copy-on-write sharing and its origin tag, and the conversion of a generic Value dict
 * into a Record and back. Two helpers build the dicts the tests start from. Each test writes
 * through Metadata's methods, or feeds record_from_value, and then checks the key order, equality,
 * sharing, origin or the exception type thrown.
 */
#include "model/record.h"

#include <gtest/gtest.h>

namespace orvant::model {
namespace {

// Starts from the three declared metadata fields and then sets each extra item on top, so a case
// can change or remove one key and leave the rest valid.
Dict metadata_dict(std::initializer_list<Dict::Item> extra) {
    Dict d{{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-02 03:04:05"}};
    for (const auto& [k, v] : extra) d.set(k, v);
    return d;
}

// Builds the three-key dict shape that record_from_value reads and that to_value gives back.
Value record_value(Value text, Value structure, Value metadata) {
    return Value(Dict{{"text", std::move(text)}, {"structure", std::move(structure)}, {"metadata", std::move(metadata)}});
}

// Key names in iteration order, so a test can compare the order as well as the contents.
std::vector<std::string> key_names(const Metadata& m) {
    std::vector<std::string> out;
    for (const auto& e : m) out.emplace_back(keys::name(e.key));
    return out;
}

// Setting page_number a second time keeps it fourth and changes only its value; after an erase,
// setting it again puts it last. A name and its id reach the same entry, and a key that is not a
// string throws TypeError.
TEST(Metadata, SetKeepsPlaceEraseForgetsAndNamesMeetIds) {
    Metadata m = declared_metadata("s", "txt", "d");
    m.set(keys::id(keys::page_number), Value(1));
    m.set("a caller's own key", Value("x"));
    m.set(keys::id(keys::page_number), Value(2));
    EXPECT_EQ(key_names(m), (std::vector<std::string>{"source", "source_type", "loaded_datetime", "page_number",
                                                      "a caller's own key"}));
    EXPECT_EQ(*m.find("page_number"), Value(2));
    EXPECT_EQ(*m.find(keys::intern("a caller's own key")), Value("x"));
    EXPECT_EQ(m.find("never seen anywhere"), nullptr);
    EXPECT_FALSE(keys::find("never seen anywhere").has_value());  // a failed lookup interns nothing
    EXPECT_TRUE(m.erase("page_number"));
    EXPECT_FALSE(m.erase(keys::id(keys::page_number)));
    m.set(keys::id(keys::page_number), Value(3));
    EXPECT_EQ(key_names(m).back(), "page_number");
    EXPECT_THROW(m.set(Value(1), Value()), TypeError);
}

// Equality ignores insertion order and compares values as the host does, so 1 and 1.0 match. An
// extra key that holds an empty Value still makes the maps unequal.
TEST(Metadata, EqualityIgnoresOrderAndFollowsHostEquality) {
    Metadata a, b;
    a.set("x", Value(1));
    a.set("y", Value("t"));
    b.set("y", Value("t"));
    b.set("x", Value(1.0));
    EXPECT_EQ(a, b);
    b.set("z", Value());
    EXPECT_FALSE(a == b);
}

TEST(Metadata, AnyWriteForgetsTheOrigin) {
    auto fresh = [] {
        Metadata m = declared_metadata("s", "pdf", "d");
        m.set_origin(4);
        return m;
    };
    using Write = void (*)(Metadata&);
    // Every mutating call resets the origin to no_origin, including the non-const find, whose
    // returned pointer could be written through. A const find and a copy leave the origin alone.
    const Write writes[] = {
        [](Metadata& m) { m.set(keys::id(keys::role), Value("title")); },
        [](Metadata& m) { m.erase(keys::source_id); },
        [](Metadata& m) { m.find(keys::source_id); },  // writable access
        [](Metadata& m) { m.clear(); },
        [](Metadata& m) { m.append(keys::intern("k"), Value()); },
    };
    for (Write w : writes) {
        Metadata m = fresh();
        w(m);
        EXPECT_EQ(m.origin(), Metadata::no_origin);
    }
    Metadata m = fresh();
    const Metadata& read = m;
    read.find(keys::source_id);
    Metadata copied = m;
    EXPECT_EQ(copied.origin(), 4u);  // a copy holds the same entries, so the same origin
}

TEST(RecordFromValue, DeclaredFieldsComeFirstAndExtraKeysKeepTheirOrder) {
    // The declared fields are out of order here, to show that record_from_value puts them first
    // while the extra keys keep their given order. The round trip still compares equal, so Value
    // dict equality does not depend on key order.
    Dict md{{"page_number", 2}, {"loaded_datetime", "d"}, {"source", "s"}, {"zeta", 1}, {"source_type", "pdf"}};
    Record r = record_from_value(record_value("hi", "title", Value(md)));
    EXPECT_EQ(r.text, "hi");
    EXPECT_EQ(r.structure, "title");
    EXPECT_EQ(key_names(r.metadata),
              (std::vector<std::string>{"source", "source_type", "loaded_datetime", "page_number", "zeta"}));
    Value back = to_value(std::move(r));
    EXPECT_EQ(back, record_value("hi", "title", Value(md)));
}

// Missing top-level keys give KeyError and wrong shapes or non-string keys give TypeError. A bad
// or missing declared field, even a missing source, gives ValidationError naming that field.
TEST(RecordFromValue, RefusesWhatTheRecordModelRefuses) {
    struct Case {
        const char* what;
        Value record;
        enum { Key, Type, Validation } error;
        const char* field;  // the field a validation error names
    };
    Dict bad_key = metadata_dict({});
    bad_key.set(Value(3), Value("x"));
    Dict no_source = metadata_dict({});
    no_source.erase("source");
    Dict int_source_type = metadata_dict({});
    int_source_type.set("source_type", Value(5));
    const Case cases[] = {
        {"not a dict", Value::list({}), Case::Type, ""},
        {"no text", Value(Dict{{"structure", "p"}, {"metadata", Value(metadata_dict({}))}}), Case::Key, ""},
        {"no metadata", Value(Dict{{"text", "t"}, {"structure", "p"}}), Case::Key, ""},
        {"metadata not a mapping", record_value("t", "p", Value::list({})), Case::Type, ""},
        {"key not a str", record_value("t", "p", Value(bad_key)), Case::Type, ""},
        {"no source", record_value("t", "p", Value(no_source)), Case::Validation, "source"},
        {"source_type not a str", record_value("t", "p", Value(int_source_type)), Case::Validation, "source_type"},
        {"text not a str", record_value(Value(1), "p", Value(metadata_dict({}))), Case::Validation, "text"},
        {"structure none", record_value("t", Value(), Value(metadata_dict({}))), Case::Validation, "structure"},
    };
    // An exception of any other type escapes the loop and fails the test.
    for (const auto& c : cases) {
        try {
            record_from_value(Value(c.record));
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const KeyError&) {
            EXPECT_EQ(c.error, Case::Key) << c.what;
        } catch (const TypeError&) {
            EXPECT_EQ(c.error, Case::Type) << c.what;
        } catch (const ValidationError& e) {
            EXPECT_EQ(c.error, Case::Validation) << c.what;
            EXPECT_EQ(e.field, c.field) << c.what;
        }
    }
}

}  // namespace
}  // namespace orvant::model

namespace orvant::model {
namespace {

// The four entries are three declared fields plus style_name.
TEST(Metadata, CopiesShareEntriesUntilOneIsWritten) {
    Metadata a = declared_metadata("s", "docx", "d");
    a.set(keys::id(keys::style_name), Value("Normal"));
    Metadata b = a;
    EXPECT_TRUE(b.shares_with(a));
    EXPECT_TRUE(a.shared());
    using Write = void (*)(Metadata&);
    const Write writes[] = {
        [](Metadata& m) { m.set(keys::id(keys::style_name), Value("Title")); },
        [](Metadata& m) { *m.find(keys::id(keys::style_name)) = Value("Title"); },
        [](Metadata& m) { m.erase(keys::id(keys::style_name)); },
        [](Metadata& m) { m.append(keys::id(keys::page_number), Value(1)); },
        [](Metadata& m) { m.clear(); },
    };
    // Each write detaches only the copy that is written; a keeps its old value and size.
    for (Write w : writes) {
        Metadata c = a;
        w(c);
        EXPECT_FALSE(c.shares_with(a));
        EXPECT_EQ(*a.find(keys::id(keys::style_name)), Value("Normal"));
        EXPECT_EQ(a.size(), 4u);
        EXPECT_FALSE(c == a);
    }
    // The last holder writes in place.
    b = Metadata();
    EXPECT_FALSE(a.shared());
}

// release hands out the entries and leaves the object empty with no origin. Another holder that
// shares the entries keeps all four.
TEST(Metadata, ReleaseGivesTheEntriesInOrderAndLeavesOthersWhole) {
    Metadata a = declared_metadata("s", "xlsx", "d");
    a.set(keys::id(keys::sheet_name), Value("S"));
    a.set_origin(3);
    const Metadata kept = a;  // shares a's entries
    std::vector<Metadata::Entry> shared = a.release();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.origin(), Metadata::no_origin);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(*kept.find(keys::id(keys::sheet_name)), Value("S"));
    Metadata alone = kept;
    // This write gives alone its own entries, so its release leaves kept untouched.
    alone.set(keys::id(keys::page_number), Value(1));  // its own entries now
    std::vector<Metadata::Entry> own = alone.release();
    EXPECT_TRUE(alone.empty());
    EXPECT_EQ(kept.size(), 4u);
    // Both released vectors keep insertion order: source first and sheet_name fourth. own also
    // holds page_number as a fifth entry.
    for (const auto* entries : {&shared, &own}) {
        std::vector<std::string_view> names;
        for (const auto& e : *entries) names.push_back(keys::name(e.key));
        EXPECT_EQ(names[0], keys::source);
        EXPECT_EQ(names[3], keys::sheet_name);
        EXPECT_EQ(entries->size(), entries == &own ? 5u : 4u);
    }
}

}  // namespace
}  // namespace orvant::model
