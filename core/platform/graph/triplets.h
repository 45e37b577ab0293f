// Knowledge triplets asked of a language model: the prompt that asks for them, and the reading of
// the model's answer. Answers are outside input: their size, the number of triplets taken and the
// length of every name are bounded.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::graph {

struct Triplet {
    std::string head;
    std::string head_type;  // "entity" when the answer gives none
    std::string relation;
    std::string tail;
    std::string tail_type;
};

struct TripletError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr size_t kMaxAnswerBytes = size_t(4) << 20;
constexpr size_t kMaxNameBytes = 1000;

// The prompt for one text. Types, when given, are named as the ones to use.
std::string triplet_prompt(std::string_view text, int max_triplets, const std::vector<std::string>& entity_types,
                           const std::vector<std::string>& relation_types);

// The triplets of an answer, in answer order, at most `max_triplets` (<= 0: no limit besides the
// size of the answer). Reads a JSON array of objects {"head", "relation", "tail", and optionally
// "head_type", "tail_type"} or of three-string arrays, anywhere in the answer; failing that,
// lines of the form (head, relation, tail). Items that do not fit (missing or empty parts, names
// longer than kMaxNameBytes) are skipped. An answer longer than kMaxAnswerBytes is refused.
std::vector<Triplet> parse_triplets(std::string_view answer, int max_triplets);

}  // namespace orvant::graph
