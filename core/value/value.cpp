/*
 * Implements Value's comparison, hashing, truthiness and conversions with the host's rules for
 * numbers: bool, int, big int and float compare by exact value, and equal values hash alike. Grids
 * compare and hash as the list of lists of str they hold. Dict is a map kept in insertion order;
 * it scans small key lists and, once it has 24 keys, uses a bucket index that is built lazily and
 * dropped when it no longer fits.
 */
#include "value/value.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvant {

namespace {

constexpr size_t kIndexThreshold = 24;

// Exact decimal text of an integral double (|d| >= 2^63 in practice).
std::string integral_double_decimal(double d) {
    bool neg = d < 0;
    int exp = 0;
    // Scaling m by 2^53 gives the exact 53-bit integer mantissa; for 2^64, m is 0.5 and exp is 65,
    // so mant is 2^52 and exp becomes 12.
    double m = std::frexp(std::fabs(d), &exp);  // |d| = m * 2^exp, m in [0.5,1)
    uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 53));
    exp -= 53;
    // little-endian base 1e9 digits
    std::vector<uint32_t> digits;
    uint64_t t = mant;
    while (t) {
        digits.push_back(static_cast<uint32_t>(t % 1000000000u));
        t /= 1000000000u;
    }
    // Doubling the base-1e9 number exp times multiplies it by 2^exp.
    for (int i = 0; i < exp; ++i) {
        uint64_t carry = 0;
        for (auto& dg : digits) {
            uint64_t x = uint64_t(dg) * 2 + carry;
            dg = static_cast<uint32_t>(x % 1000000000u);
            carry = x / 1000000000u;
        }
        if (carry) digits.push_back(static_cast<uint32_t>(carry));
    }
    if (digits.empty()) return "0";
    std::string out = neg ? "-" : "";
    out += std::to_string(digits.back());
    // The top group is written bare and each lower one padded to nine digits, so groups [5, 12]
    // give "12000000005".
    for (size_t i = digits.size() - 1; i-- > 0;) {
        std::string part = std::to_string(digits[i]);
        out.append(9 - part.size(), '0');
        out += part;
    }
    return out;
}

bool float_is_int64(double d, int64_t& out) {
    if (!std::isfinite(d) || d != std::floor(d)) return false;
    // -2^63 converts exactly and fits; 2^63 is one past INT64_MAX, hence the half-open range.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    out = static_cast<int64_t>(d);
    return true;
}

// As in the host, True and False count as 1 and 0.
int64_t int_of(const Value& v) { return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int(); }

bool numbers_equal(const Value& a, const Value& b) {
    const bool af = a.is_float(), bf = b.is_float();
    if (!af && !bf) {
        // An int or bool never equals a big int here; two big ints compare by decimal text.
        if (a.is_bigint() || b.is_bigint()) return a.is_bigint() && b.is_bigint() && a.as_bigint() == b.as_bigint();
        return int_of(a) == int_of(b);
    }
    if (af && bf) return a.as_float() == b.as_float();
    const Value& f = af ? a : b;
    const Value& i = af ? b : a;
    double d = f.as_float();
    if (i.is_bigint()) {
        if (!std::isfinite(d) || d != std::floor(d)) return false;
        // Compared through exact decimal text, so 1e20 equals the big int 100000000000000000000.
        return integral_double_decimal(d) == i.as_bigint().decimal;
    }
    int64_t n;
    // A non-integral or out-of-range float equals no int.
    return float_is_int64(d, n) && n == int_of(i);
}

}  // namespace

// ---------------------------------------------------------------- Value

const std::vector<Value>& Value::items() const {
    if (is_tuple()) return as_tuple().items;
    return as_list().items;
}
std::vector<Value>& Value::items() {
    if (is_tuple()) return as_tuple().items;
    return as_list().items;
}

double Value::to_double() const {
    switch (kind()) {
        case Kind::Bool: return as_bool() ? 1.0 : 0.0;
        case Kind::Int: return static_cast<double>(as_int());
        case Kind::Float: return as_float();
        case Kind::BigInt: {
            // Correctly rounded, as the host's float() of an int; past the double range the host's
            // refusal.
            const double d = std::strtod(as_bigint().decimal.c_str(), nullptr);
            if (std::isinf(d)) throw std::overflow_error("int too large to convert to float");
            return d;
        }
        // Kinds that are not numbers refuse the conversion.
        default: throw std::bad_variant_access();
    }
}

int64_t Value::to_int() const {
    if (is_bool()) return as_bool() ? 1 : 0;
    return as_int();
}

bool Value::truthy() const {
    switch (kind()) {
        case Kind::None: return false;
        case Kind::Bool: return as_bool();
        case Kind::Int: return as_int() != 0;
        case Kind::BigInt: return true;
        case Kind::Float: return as_float() != 0.0;
        case Kind::Str: return !as_str().empty();
        case Kind::List: return !as_list().items.empty();
        case Kind::Tuple: return !as_tuple().items.empty();
        case Kind::Dict: return !as_dict().empty();
        // numeric() returning the opaque itself means there is no number behind it, and such an
        // object counts true.
        case Kind::Opaque: return &numeric() == this || numeric().truthy();
        case Kind::Grid: return !as_grid().empty();
    }
    return true;
}

namespace {

// A grid against a list: the same rows of the same texts.
bool grid_equals(const TextGrid& g, const Value& v) {
    if (!v.is_list() || v.as_list().items.size() != g.size()) return false;
    for (size_t r = 0; r < g.size(); ++r) {
        const Value& row = v.as_list().items[r];
        const TextGrid::Row cells = g[r];
        if (!row.is_list() || row.as_list().items.size() != cells.size()) return false;
        for (size_t c = 0; c < cells.size(); ++c) {
            const Value& cell = row.as_list().items[c];
            if (!cell.is_str() || cell.as_str() != cells[c]) return false;
        }
    }
    return true;
}

}  // namespace

bool Value::equals(const Value& o) const {
    if (is_str() && o.is_str()) return as_str() == o.as_str();
    // Numbers compare across kinds, so True == 1 == 1.0.
    if (is_number() && o.is_number()) return numbers_equal(*this, o);
    if (is_opaque() || o.is_opaque()) {
        const Value& a = numeric();
        const Value& b = o.numeric();
        // When either side resolves to a different value, those values are compared instead.
        if (&a != this || &b != &o) return a == b;
        // No exact value on either side: a host number without one is equal only to itself and to
        // what the host says it equals among such numbers.
        if (!is_opaque() || !o.is_opaque()) return false;
        const Opaque &x = as_opaque(), &y = o.as_opaque();
        if (x.id() == y.id()) return true;
        // Otherwise they are equal only when both carry number hooks and the first one's equal
        // hook says so.
        if (!x.number || !y.number || !x.number->equal) return false;
        return x.number->equal(x, y);
    }
    if (is_grid() && o.is_grid()) return as_grid() == o.as_grid();
    // A grid equals a list whose rows are lists of the same str.
    if (is_grid()) return grid_equals(as_grid(), o);
    if (o.is_grid()) return grid_equals(o.as_grid(), *this);
    if (kind() != o.kind()) return false;
    switch (kind()) {
        case Kind::None: return true;
        case Kind::Str: return as_str() == o.as_str();
        case Kind::List: return as_list().items == o.as_list().items;
        case Kind::Tuple: return as_tuple().items == o.as_tuple().items;
        case Kind::Dict: return as_dict() == o.as_dict();
        case Kind::Opaque: return as_opaque().id() == o.as_opaque().id();
        default: return false;
    }
}

size_t Value::hash() const {
    switch (kind()) {
        case Kind::None: return 0x5bd1e995;
        // Bools and integral floats hash as their int, and big integral floats as their decimal
        // text, the way a big int does, so values that compare equal hash alike.
        case Kind::Bool: return std::hash<int64_t>{}(as_bool() ? 1 : 0);
        case Kind::Int: return std::hash<int64_t>{}(as_int());
        case Kind::BigInt: return std::hash<std::string>{}(as_bigint().decimal);
        case Kind::Float: {
            double d = as_float();
            int64_t n;
            if (float_is_int64(d, n)) return std::hash<int64_t>{}(n);
            if (std::isfinite(d) && d == std::floor(d)) return std::hash<std::string>{}(integral_double_decimal(d));
            return std::hash<double>{}(d);
        }
        case Kind::Str: return std::hash<std::string>{}(as_str());
        case Kind::List:
        case Kind::Tuple: {
            size_t h = is_list() ? 0x1234 : 0x4321;
            for (const auto& v : items()) h = hash_mix(h, v.hash());
            return h;
        }
        case Kind::Dict: {
            // XOR of per-item hashes agrees with operator==, which ignores order.
            size_t h = 0x9876;
            for (const auto& [k, v] : as_dict()) h ^= hash_mix(k.hash(), v.hash());  // order-free
            return h;
        }
        case Kind::Opaque:
            if (&numeric() != this) return numeric().hash();
            // A host number with no exact value uses the hash its number hooks carry.
            if (as_opaque().number) return as_opaque().number->hash;
            return std::hash<const void*>{}(as_opaque().id());
        case Kind::Grid: {  // as the list of lists of str it stands for
            // The seeds and mixing follow the List case, and hash<string_view> agrees with
            // hash<string> on the same characters, so a grid hashes as an equal list.
            size_t h = 0x1234;
            for (const TextGrid::Row row : as_grid()) {
                size_t r = 0x1234;
                for (std::string_view cell : row) r = hash_mix(r, std::hash<std::string_view>{}(cell));
                h = hash_mix(h, r);
            }
            return h;
        }
    }
    return 0;
}

const char* Value::type_name() const {
    switch (kind()) {
        case Kind::None: return "NoneType";
        case Kind::Bool: return "bool";
        case Kind::Int:
        case Kind::BigInt: return "int";
        case Kind::Float: return "float";
        case Kind::Str: return "str";
        case Kind::List:
        // A grid reports itself as a list, matching how it compares.
        case Kind::Grid: return "list";
        case Kind::Tuple: return "tuple";
        case Kind::Dict: return "dict";
        case Kind::Opaque: return "object";
    }
    return "object";
}

// ---------------------------------------------------------------- Dict

Dict::Dict(std::initializer_list<Item> init) {
    for (const auto& it : init) set(it.first, it.second);
}

void Dict::rebuild_index() const {
    // Buckets are the least power of two at least twice the item count, so 24 items give 64; a
    // key's bucket is its hash masked by buckets - 1.
    size_t buckets = 1;
    while (buckets < items_.size() * 2) buckets <<= 1;
    auto idx = std::make_unique<std::vector<std::vector<uint32_t>>>(buckets);
    for (uint32_t i = 0; i < items_.size(); ++i) (*idx)[items_[i].first.hash() & (buckets - 1)].push_back(i);
    index_ = std::move(idx);
}

ptrdiff_t Dict::index_of(const Value& key) const {
    if (items_.size() < kIndexThreshold) {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].first == key) return static_cast<ptrdiff_t>(i);
        return -1;
    }
    // The index is rebuilt when it is missing or has fewer buckets than items.
    if (!index_ || index_->size() < items_.size()) rebuild_index();
    const auto& bucket = (*index_)[key.hash() & (index_->size() - 1)];
    for (uint32_t i : bucket)
        if (i < items_.size() && items_[i].first == key) return i;
    return -1;
}

ptrdiff_t Dict::index_of(std::string_view key) const {
    if (items_.size() < kIndexThreshold) {
        for (size_t i = 0; i < items_.size(); ++i) {
            const Value& k = items_[i].first;
            if (k.is_str() && k.as_str() == key) return static_cast<ptrdiff_t>(i);
        }
        return -1;
    }
    // A large dict's index needs the key's hash, so the view is made into a Value.
    return index_of(Value(key));
}

const Value* Dict::find(const Value& key) const {
    auto i = index_of(key);
    return i < 0 ? nullptr : &items_[i].second;
}
Value* Dict::find(const Value& key) {
    auto i = index_of(key);
    return i < 0 ? nullptr : &items_[i].second;
}
const Value* Dict::find(std::string_view key) const {
    auto i = index_of(key);
    return i < 0 ? nullptr : &items_[i].second;
}
Value* Dict::find(std::string_view key) {
    auto i = index_of(key);
    return i < 0 ? nullptr : &items_[i].second;
}

const Value& Dict::at(std::string_view key) const {
    const Value* v = find(key);
    if (!v) throw std::out_of_range(std::string(key));
    return *v;
}

const Value& Dict::get(std::string_view key, const Value& fallback) const {
    const Value* v = find(key);
    return v ? *v : fallback;
}

Value& Dict::set(Value key, Value value) {
    auto i = index_of(key);
    if (i >= 0) {
        // Replacing a value keeps the key's first position and the key already stored.
        items_[i].second = std::move(value);
        return items_[i].second;
    }
    items_.emplace_back(std::move(key), std::move(value));
    if (index_) {
        // The index is kept while the buckets still number at least the items: built at 24 items
        // with 64 buckets, it takes appends through the 64th item; the 65th drops it and the next
        // lookup builds one of 256.
        if (index_->size() >= items_.size() * 1)
            (*index_)[items_.back().first.hash() & (index_->size() - 1)].push_back(
                static_cast<uint32_t>(items_.size() - 1));
        else
            index_.reset();
    }
    return items_.back().second;
}

Value& Dict::set(std::string_view key, Value value) {
    // The key is looked up as a view first, so an existing key costs no Value.
    if (Value* v = find(key)) {
        *v = std::move(value);
        return *v;
    }
    return set(Value(key), std::move(value));
}

Value& Dict::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    // A missing key is added holding None.
    return set(Value(key), Value());
}

bool Dict::erase(const Value& key) {
    auto i = index_of(key);
    if (i < 0) return false;
    items_.erase(items_.begin() + i);
    // Erasing shifts later positions, so the index is dropped and rebuilt on the next large
    // lookup.
    index_.reset();
    return true;
}

bool Dict::erase(std::string_view key) {
    auto i = index_of(key);
    if (i < 0) return false;
    items_.erase(items_.begin() + i);
    index_.reset();
    return true;
}

void Dict::clear() {
    items_.clear();
    index_.reset();
}

// Same keys with equal values, in any order.
bool Dict::operator==(const Dict& o) const {
    if (size() != o.size()) return false;
    for (const auto& [k, v] : items_) {
        const Value* ov = o.find(k);
        if (!ov || !(*ov == v)) return false;
    }
    return true;
}

}  // namespace orvant

// A table of millions of cells holds a value per cell until it reaches the host: keep a value
// as small as its largest kind (a str).
static_assert(sizeof(orvant::Value) <= sizeof(std::string) + 8, "a value grew past a str and its kind");
