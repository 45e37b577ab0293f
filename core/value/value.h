// The core's value model: what a Python value becomes inside the C++ core.
//
// Kinds: none, bool, int (64-bit, with a decimal path for integers beyond it), float, str (UTF-8,
// lone surrogates kept as their 3-byte encoding), list, tuple, ordered dict, and an opaque handle
// for any other host object. Lists, tuples and dicts are values: copying a Value copies them.
// Equality and hashing follow the host: 1 == 1.0 == True, so they are one key in a Dict.
//
// A table's rows of cell texts (a list of lists of str to the host) may be held as a grid of texts
// instead (utils/text_grid.h): a few bytes a cell where a list of str values costs 40 bytes a cell.
// A grid is read-only and shared by the copies of its value. It is a list everywhere the host sees
// it (conversion, repr, JSON, equality, hashing, truth), but is_list() is false: code that reads
// a table's rows asks is_grid() first.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils/text_grid.h"

namespace orvant {

// Folds hash `v` into hash `h` (the hash_combine step of Boost).
inline size_t hash_mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

class Value;

// An integer that does not fit in 64 bits, kept as its canonical decimal text ("-123...").
struct BigInt {
    std::string decimal;
    bool operator==(const BigInt& o) const { return decimal == o.decimal; }
};

struct HostNumber;

// Any host object the core has no kind for. The core never looks inside; it keeps the object
// alive and hands the same object back at the boundary. Equal only to itself, unless it is a
// number: then `number` holds what the core knows of it (HostNumber, made once as the object
// enters the core), and equality and hashing go as the host's do: a number with an exact value is
// one key with the plain number of that value (numpy.float64(12.0) == 12, with one hash); one
// without is equal to what the host says it equals among such numbers (Decimal("0.1") ==
// Fraction(1, 10)) and to no plain number.
struct Opaque {
    std::shared_ptr<void> object;
    std::shared_ptr<const HostNumber> number;
    const void* id() const { return object.get(); }
};

struct List {
    std::vector<Value> items;
};
struct Tuple {
    std::vector<Value> items;
};

// Insertion-ordered mapping with host key equality. Setting an existing key keeps its place;
// erasing and setting again moves it to the end.
class Dict {
public:
    using Item = std::pair<Value, Value>;

    Dict() = default;
    Dict(std::initializer_list<Item> init);
    // Copies never share the lookup index (it is rebuilt on demand).
    Dict(const Dict& o);
    Dict(Dict&&) noexcept;
    Dict& operator=(const Dict& o);
    Dict& operator=(Dict&&) noexcept;
    ~Dict();

    size_t size() const;
    bool empty() const;
    const std::vector<Item>& items() const { return items_; }
    // The value of the i-th pair, to change or take (the keys stay as they are).
    Value& value_at(size_t i);
    std::vector<Item>::const_iterator begin() const;
    std::vector<Item>::const_iterator end() const;

    const Value* find(const Value& key) const;
    Value* find(const Value& key);
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(const Value& key) const;
    bool contains(std::string_view key) const;
    const Value* find(const char* key) const { return find(std::string_view(key)); }
    Value* find(const char* key) { return find(std::string_view(key)); }
    bool contains(const char* key) const { return find(std::string_view(key)) != nullptr; }

    // Value for key; throws std::out_of_range naming the key when absent.
    const Value& at(std::string_view key) const;
    // Value for key or the fallback when absent.
    const Value& get(std::string_view key, const Value& fallback) const;

    // Insert or replace (keeping place). Returns the stored value.
    Value& set(Value key, Value value);
    Value& set(std::string_view key, Value value);
    Value& set(const char* key, Value value);
    Value& set(const std::string& key, Value value);
    // Reference to the value, inserting none at the end when absent.
    Value& operator[](std::string_view key);
    bool erase(const Value& key);
    bool erase(std::string_view key);
    bool erase(const char* key) { return erase(std::string_view(key)); }
    bool erase(const std::string& key) { return erase(std::string_view(key)); }
    void reserve(size_t n);
    void clear();

    bool operator==(const Dict& o) const;  // same pairs, order ignored (host dict equality)

private:
    ptrdiff_t index_of(const Value& key) const;
    ptrdiff_t index_of(std::string_view key) const;
    void rebuild_index() const;

    std::vector<Item> items_;
    // Hash index, only built for larger dicts; maps key hash -> positions.
    mutable std::unique_ptr<std::vector<std::vector<uint32_t>>> index_;
};

class Value {
public:
    enum class Kind { None, Bool, Int, BigInt, Float, Str, List, Tuple, Dict, Opaque, Grid };

    Value() : v_(std::monostate{}) {}
    Value(std::nullptr_t) : v_(std::monostate{}) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(int64_t(i)) {}
    Value(long i) : v_(int64_t(i)) {}
    Value(long long i) : v_(int64_t(i)) {}
    Value(unsigned i) : v_(int64_t(i)) {}
    Value(double d) : v_(d) {}
    Value(BigInt b) : v_(std::move(b)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(List l) : v_(std::move(l)) {}
    Value(Tuple t) : v_(std::move(t)) {}
    Value(Dict d) : v_(std::move(d)) {}
    Value(Opaque o) : v_(std::move(o)) {}
    Value(std::vector<Value> items) : v_(List{std::move(items)}) {}
    explicit Value(TextGrid g) : v_(std::make_shared<const TextGrid>(std::move(g))) {}

    static Value list(std::initializer_list<Value> items) { return Value(List{std::vector<Value>(items)}); }
    static Value tuple(std::initializer_list<Value> items) { return Value(Tuple{std::vector<Value>(items)}); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_none() const { return kind() == Kind::None; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_int() const { return kind() == Kind::Int; }
    bool is_bigint() const { return kind() == Kind::BigInt; }
    bool is_float() const { return kind() == Kind::Float; }
    bool is_str() const { return kind() == Kind::Str; }
    bool is_list() const { return kind() == Kind::List; }
    bool is_tuple() const { return kind() == Kind::Tuple; }
    bool is_dict() const { return kind() == Kind::Dict; }
    bool is_opaque() const { return kind() == Kind::Opaque; }
    bool is_grid() const { return kind() == Kind::Grid; }
    // int or bigint or bool (bool is an int subtype in the host)
    bool is_integral() const { return is_int() || is_bigint() || is_bool(); }
    bool is_number() const { return is_integral() || is_float(); }
    bool is_sequence() const { return is_list() || is_tuple(); }

    bool as_bool() const { return std::get<bool>(v_); }
    int64_t as_int() const { return std::get<int64_t>(v_); }
    const BigInt& as_bigint() const { return std::get<BigInt>(v_); }
    double as_float() const { return std::get<double>(v_); }
    const std::string& as_str() const { return std::get<std::string>(v_); }
    std::string& as_str() { return std::get<std::string>(v_); }
    const List& as_list() const { return std::get<List>(v_); }
    List& as_list() { return std::get<List>(v_); }
    const Tuple& as_tuple() const { return std::get<Tuple>(v_); }
    Tuple& as_tuple() { return std::get<Tuple>(v_); }
    const Dict& as_dict() const { return std::get<Dict>(v_); }
    Dict& as_dict() { return std::get<Dict>(v_); }
    const Opaque& as_opaque() const { return std::get<Opaque>(v_); }
    const TextGrid& as_grid() const { return *std::get<std::shared_ptr<const TextGrid>>(v_); }

    // Items of a list or tuple; throws std::bad_variant_access otherwise.
    const std::vector<Value>& items() const;
    std::vector<Value>& items();

    // The value as a number reader takes it: the exact value of a host number held as Opaque (see
    // HostNumber), else the value itself.
    const Value& numeric() const;

    // Numeric reads that accept bool/int/float (throw std::bad_variant_access for other kinds, and
    // std::overflow_error for an int past the double range, as the host's float() refuses it).
    double to_double() const;
    // Integer read that accepts bool and int.
    int64_t to_int() const;

    // Host truthiness: none, false, 0, 0.0, "", empty containers are false; opaque is true, but for
    // a host number whose exact value is 0.
    bool truthy() const;

    // Host equality (1 == 1.0 == True; list != tuple; dict order ignored; opaque by identity, a host
    // number as HostNumber says). Two ints or two floats are compared on the spot.
    bool operator==(const Value& o) const {
        if (const auto* a = std::get_if<int64_t>(&v_))
            if (const auto* b = std::get_if<int64_t>(&o.v_)) return *a == *b;
        if (const auto* a = std::get_if<double>(&v_))
            if (const auto* b = std::get_if<double>(&o.v_)) return *a == *b;
        return equals(o);
    }
    bool operator!=(const Value& o) const { return !(*this == o); }
    // Hash consistent with operator== (equal values hash equal).
    size_t hash() const;

    // Host type name ("NoneType", "bool", "int", "float", "str", "list", "tuple", "dict", "object").
    const char* type_name() const;

    template <class F>
    decltype(auto) visit(F&& f) const { return std::visit(std::forward<F>(f), v_); }

private:
    bool equals(const Value& o) const;

    std::variant<std::monostate, bool, int64_t, BigInt, double, std::string, List, Tuple, Dict, Opaque,
                 std::shared_ptr<const TextGrid>>
        v_;
};

// What the core knows of a host number held as Opaque (an int or float subclass, numpy's numbers,
// 0-d arrays and bools, a Fraction, a Decimal), made once as it enters the core. A reading is exact
// or it is not taken: `exact` is the number's value where the host groups the number with a plain
// one (== to it, with one hash): a float's as a Float, a bool's as a Bool, another integral value
// as an Int or BigInt, another value that a double holds exactly as a Float. Otherwise `exact` is
// none and the number equals no plain number; among such numbers `equal` (the host's ==) decides,
// and `hash` is the host's hash of it (0 for every number the host cannot hash).
struct HostNumber {
    Value exact;
    // Whether operator.index() takes the object: then `exact` serves integer readers too.
    bool index = false;
    size_t hash = 0;
    bool (*equal)(const Opaque& a, const Opaque& b) = nullptr;
};

inline const Value& Value::numeric() const {
    if (const auto* o = std::get_if<Opaque>(&v_); o && o->number && !o->number->exact.is_none()) return o->number->exact;
    return *this;
}

inline Dict::Dict(const Dict& o) : items_(o.items_) {}
inline Dict::Dict(Dict&&) noexcept = default;
inline Dict& Dict::operator=(const Dict& o) {
    if (this != &o) {
        items_ = o.items_;
        index_.reset();
    }
    return *this;
}
inline Dict& Dict::operator=(Dict&&) noexcept = default;
inline Dict::~Dict() = default;
inline size_t Dict::size() const { return items_.size(); }
inline bool Dict::empty() const { return items_.empty(); }
inline Value& Dict::value_at(size_t i) { return items_[i].second; }
inline std::vector<Dict::Item>::const_iterator Dict::begin() const { return items_.begin(); }
inline std::vector<Dict::Item>::const_iterator Dict::end() const { return items_.end(); }
inline bool Dict::contains(const Value& key) const { return find(key) != nullptr; }
inline bool Dict::contains(std::string_view key) const { return find(key) != nullptr; }
inline void Dict::reserve(size_t n) { items_.reserve(n); }
inline Value& Dict::set(const char* key, Value value) { return set(std::string_view(key), std::move(value)); }
inline Value& Dict::set(const std::string& key, Value value) { return set(std::string_view(key), std::move(value)); }

inline bool operator==(const List& a, const List& b) { return a.items == b.items; }
inline bool operator==(const Tuple& a, const Tuple& b) { return a.items == b.items; }

}  // namespace orvant
