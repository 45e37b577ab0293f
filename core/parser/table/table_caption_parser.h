// Table captions: each table element takes the text element above it (and, on request, the one
// below it) as its caption, at the head (foot) of its text and under `upper_table_caption`
// (`lower_table_caption`). Captions may grow over several elements, are cut to one sentence when
// too long, and may be taken out of the elements they came from.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "parser/parser_element.h"

namespace orvant::parser::table {

// A text in, (caption, remaining text) out.
using Extractor = std::function<std::pair<std::string, std::string>(const std::string&)>;

struct CaptionOptions {
    bool upper_element_is_caption = true;
    bool lower_element_is_caption = false;
    bool remove_caption_from_element = false;
    Value max_caption_length{400};   // the caller's values as given; compared when first needed
    Value max_caption_elements{1};
    Extractor upper_caption_extractor;  // empty: the last sentence
    Extractor lower_caption_extractor;  // empty: the first sentence
};

// The last sentence of `text` (from just after the sentence mark before it); the remaining text is
// what comes before it when `remove` is set, else `text` unchanged.
std::pair<std::string, std::string> extract_upper_caption(const std::string& text, bool remove);
// The first sentence of `text` with its mark; the remaining text is what follows it, less leading
// white space, when `remove` is set, else `text` unchanged.
std::pair<std::string, std::string> extract_lower_caption(const std::string& text, bool remove);

// The whole parse: drops blank elements, captions the tables, drops elements the captions emptied.
std::vector<Element> caption_tables(std::vector<Element>&& elements, const CaptionOptions& options);

}  // namespace orvant::parser::table
