// Structural roles of PDF elements from layout alone: running headers and footers from vertical
// positions that recur across pages, footnotes from small text low on its page, the title and
// heading levels from font styles larger (or bolder) than the body text, paragraphs for the rest,
// and finally the paragraph roles that a layout service recorded in `role`.
//
// The passes never read an element's record directly: what they use of each element is gathered
// once (`Facts`), equal font styles, box positions, page numbers and page heights sharing one small
// id, so that every pass counts and compares by id. A value of the wrong kind fails where the pass
// that reads it would, with that pass's error.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/metadata_keys.h"
#include "parser/parser_element.h"

namespace orvant::parser::pdf {

inline constexpr int HEADER_THRESHOLD_POSITION = 100;  // top band, points from the page top
inline constexpr int FOOTER_THRESHOLD_POSITION = 75;   // bottom band, points from the page bottom
inline constexpr double FOOTNOTE_POSITION_RATIO = 0.75;

// Every metadata key the passes read (they write none).
inline constexpr keys::KeyId read_keys[] = {keys::id(keys::font_family), keys::id(keys::font_size),
                                            keys::id(keys::coordinates), keys::id(keys::layout_height),
                                            keys::id(keys::page_number), keys::id(keys::role)};

// The structures the passes tell apart; `kept` is any other given structure, left as it is.
enum class Structure : uint8_t {
    kept,
    uncategorized,
    footnote,
    paragraph,
    header,
    footer,
    title,
    heading_1,  // heading_1 + k - 1 is heading level k
};
Structure structure_code(std::string_view structure);
// The structure's name (not for `kept`).
std::string_view structure_name(Structure s);

// What the passes read of the elements, in order.
class Facts {
public:
    explicit Facts(size_t expected = 0);

    // One element. Absent metadata values are null. `bottom` and `top`: items 2 and 3 of its
    // coordinate box when the caller read them, else null and the box is read from `coordinates`.
    struct In {
        Structure structure = Structure::kept;
        uint64_t text_length = 0;
        const Value* family = nullptr;
        const Value* size = nullptr;
        const Value* bottom = nullptr;
        const Value* top = nullptr;
        const Value* coordinates = nullptr;
        const Value* page = nullptr;
        const Value* height = nullptr;
        const Value* role = nullptr;
    };
    void add(const In& e);
    size_t size() const { return items_.size(); }

    // Items 2 and 3 of a coordinate box, failing as indexing the value would.
    static void box_of(const Value* coordinates, const Value*& bottom, const Value*& top);

    // Every pass in order: the structure of each element afterwards.
    std::vector<Structure> run(const Value& header_footer_tolerance) const;

private:
    static constexpr uint32_t none = UINT32_MAX;
    struct Item {
        uint64_t text_length;
        uint32_t style, position, page, height;  // `height`: none when absent or None
        Structure structure;
        uint8_t role;  // index into the role table + 1; 0: no role to apply; UINT8_MAX: unhashable
        bool null_style;
    };
    // A value read as a number once, failing where it is read as the pass that reads it would.
    struct Number {
        const Value* value;
        double n;
        bool ok;
        double get(const char* what) const;
    };
    struct Pair {
        const Value* a;
        const Value* b;
        bool operator==(const Pair& o) const { return *a == *o.a && *b == *o.b; }
    };
    struct PairHash {
        size_t operator()(const Pair& p) const { return hash_mix(p.a->hash(), p.b->hash()); }
    };
    struct OneHash {
        size_t operator()(const Value* v) const { return v->hash(); }
    };
    struct OneEq {
        bool operator()(const Value* a, const Value* b) const { return *a == *b; }
    };
    // Equal values (host equality) share one id, numbered in order of first appearance; a value
    // unequal to itself gets a new id each time.
    struct Ones {
        std::deque<Value> values;
        std::unordered_map<const Value*, uint32_t, OneHash, OneEq> ids;
        uint32_t last = none;
        uint32_t id(const Value& v);
    };
    struct Pairs {
        std::deque<Value> values;  // a, b of each id in turn
        std::vector<Pair> of;
        std::unordered_map<Pair, uint32_t, PairHash> ids;
        uint32_t last = none;
        uint32_t id(const Value& a, const Value& b);
    };

    std::vector<Item> items_;
    Pairs styles_, positions_;
    Ones pages_, heights_;
    uint32_t page_zero_, page_one_, page_minus_one_;
    std::exception_ptr box_error_;    // of the first element without a full box
    std::string unhashable_role_;     // type name of the first role that cannot be looked up
    uint32_t last_page_ = none;       // of the last element (none when it has no page number)
    uint32_t first_height_ = none;    // first element's layout height that is not None
};

// Every pass in order, in place. `header_footer_tolerance` is the caller's value as given.
void parse(std::vector<Element>& elements, const Value& header_footer_tolerance);

// Counts of vertical positions (bottom, top) and the counts of the positions within the tolerance
// of each added to it.
struct PositionCount {
    Value bottom, top;
    int64_t count;
};
std::vector<PositionCount> frequency_with_tolerance(const std::vector<PositionCount>& counts, const Value& tolerance);

}  // namespace orvant::parser::pdf
