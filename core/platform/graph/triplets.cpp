/*
 * Builds the prompt that asks a language model for knowledge triplets, and reads triplets back out
 * of its free-form answer. parse_triplets first looks for a JSON array between the first "[" and
 * the last "]". Only when that span does not parse as JSON does it scan "(head, relation, tail)"
 * groups instead. Both readers append to one output vector and stop once max_triplets is reached.
 * Every name is trimmed and must be non-empty and at most kMaxNameBytes before it is kept.
 */
#include "platform/graph/triplets.h"

#include "utils/json.h"

namespace orvant::graph {

namespace {

// Strips white space and also straight quotes from both ends, so 'Bob' in a tuple line becomes
// Bob; quotes inside a name are kept.
std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Used for heads, relations and tails, which may not be empty after trimming; types use only the
// upper bound.
bool fits(std::string_view s) { return !s.empty() && s.size() <= kMaxNameBytes; }

const std::string* member(const Value& object, std::string_view name) {
    const Value* v = object.as_dict().find(name);
    // A member that is missing or not a string, such as a number, counts as absent.
    return v && v->is_str() ? &v->as_str() : nullptr;
}

// One triplet from a JSON item, or false when the item does not make one.
bool from_json(const Value& item, Triplet& t) {
    // An object needs string head, relation and tail members and may carry types; a three-element
    // array must hold only strings and never carries types.
    std::string_view head, relation, tail, head_type, tail_type;
    if (item.is_dict()) {
        const std::string *h = member(item, "head"), *r = member(item, "relation"), *tl = member(item, "tail");
        if (!h || !r || !tl) return false;
        head = *h, relation = *r, tail = *tl;
        if (const std::string* ht = member(item, "head_type")) head_type = *ht;
        if (const std::string* tt = member(item, "tail_type")) tail_type = *tt;
    } else if (item.is_sequence() && item.items().size() == 3) {
        for (const Value& v : item.items())
            if (!v.is_str()) return false;
        head = item.items()[0].as_str(), relation = item.items()[1].as_str(), tail = item.items()[2].as_str();
    } else {
        return false;
    }
    head = trim(head), relation = trim(relation), tail = trim(tail);
    head_type = trim(head_type), tail_type = trim(tail_type);
    if (!fits(head) || !fits(relation) || !fits(tail) || head_type.size() > kMaxNameBytes ||
        tail_type.size() > kMaxNameBytes)
        return false;
    // An empty or missing type becomes "entity".
    t = {std::string(head), head_type.empty() ? "entity" : std::string(head_type), std::string(relation),
         std::string(tail), tail_type.empty() ? "entity" : std::string(tail_type)};
    return true;
}

bool full(const std::vector<Triplet>& out, int max_triplets) {
    // A max_triplets of zero or less means no limit, so this never reports full.
    return max_triplets > 0 && out.size() >= static_cast<size_t>(max_triplets);
}

// The JSON array between the first "[" and the last "]", when that text is one.
bool read_json_array(std::string_view answer, int max_triplets, std::vector<Triplet>& out) {
    // Taking the widest bracket span lets prose or code fences around the array be ignored. Text
    // such as "see [1] ... [[a,b,c]]" spans both brackets, fails to parse, and falls through to
    // the tuple reader.
    size_t open = answer.find('['), close = answer.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    Value parsed;
    try {
        parsed = json::loads(answer.substr(open, close - open + 1));
    } catch (const std::exception&) {
        return false;
    }
    if (!parsed.is_list()) return false;
    // A bare list of three strings is one triplet, not three items.
    if (parsed.items().size() == 3 && parsed.items()[0].is_str()) {
        Triplet t;
        if (from_json(parsed, t)) out.push_back(std::move(t));
        // Returns true even when that triplet is rejected, so a parsed array never falls back to
        // tuples.
        return true;
    }
    for (const Value& item : parsed.items()) {
        if (full(out, max_triplets)) break;
        Triplet t;
        if (from_json(item, t)) out.push_back(std::move(t));
    }
    return true;
}

// Scans each "(" to the next ")" from left to right, moving pos past the ")" so every group is
// examined once. A group is used only when it has exactly two commas, so "(bad, line)" and "(a, b,
// c, d)" are skipped.
void read_tuples(std::string_view answer, int max_triplets, std::vector<Triplet>& out) {
    size_t pos = 0;
    while (!full(out, max_triplets)) {
        size_t open = answer.find('(', pos);
        if (open == std::string_view::npos) break;
        size_t close = answer.find(')', open + 1);
        if (close == std::string_view::npos) break;
        std::string_view inside = answer.substr(open + 1, close - open - 1);
        pos = close + 1;
        size_t c1 = inside.find(','), c2 = c1 == std::string_view::npos ? c1 : inside.find(',', c1 + 1);
        if (c2 == std::string_view::npos || inside.find(',', c2 + 1) != std::string_view::npos) continue;
        std::string_view head = trim(inside.substr(0, c1)), relation = trim(inside.substr(c1 + 1, c2 - c1 - 1)),
                         tail = trim(inside.substr(c2 + 1));
        if (!fits(head) || !fits(relation) || !fits(tail)) continue;
        // Tuple lines carry no types, so both are "entity".
        out.push_back({std::string(head), "entity", std::string(relation), std::string(tail), "entity"});
    }
}

void append_list(std::string& out, const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += names[i];
    }
}

}  // namespace

// The limit sentence appears only for a positive max_triplets, type lists are joined with ", ",
// and the text goes last between two dashed lines.
std::string triplet_prompt(std::string_view text, int max_triplets, const std::vector<std::string>& entity_types,
                           const std::vector<std::string>& relation_types) {
    std::string p = "Extract knowledge triplets from the text below. A triplet is a subject entity, a relation and "
                    "an object entity, each a short name taken from the text.";
    if (max_triplets > 0) p += " Give at most " + std::to_string(max_triplets) + " triplets.";
    if (!entity_types.empty()) {
        p += " Entity types to use: ";
        append_list(p, entity_types);
        p += ".";
    }
    if (!relation_types.empty()) {
        p += " Relations to use: ";
        append_list(p, relation_types);
        p += ".";
    }
    p += "\nAnswer with a JSON array only, one object per triplet, for example:\n"
         "[{\"head\": \"Marie Curie\", \"head_type\": \"person\", \"relation\": \"discovered\", "
         "\"tail\": \"polonium\", \"tail_type\": \"element\"}]\n"
         "---------------------\n";
    p += text;
    p += "\n---------------------\n";
    return p;
}

std::vector<Triplet> parse_triplets(std::string_view answer, int max_triplets) {
    // The size check comes before any search or JSON parsing, bounding the work at kMaxAnswerBytes
    // (4 << 20, that is 4194304 bytes).
    if (answer.size() > kMaxAnswerBytes)
        throw TripletError("the language model's answer is longer than " + std::to_string(kMaxAnswerBytes) +
                           " bytes");
    std::vector<Triplet> out;
    if (!read_json_array(answer, max_triplets, out)) read_tuples(answer, max_triplets, out);
    return out;
}

}  // namespace orvant::graph
