/*
 * Answers three lookups on exact, case-sensitive tag names, each by a linear search of a small
 * constant table: the element structure a tag gives, whether it is a media tag, and whether it is
 * an inline formatting tag.
 */
#include "parser/html/html_vocabulary.h"

#include <algorithm>
#include <array>
#include <utility>

#include "model/element_constants.h"

namespace orvant::parser::html {

std::optional<std::string_view> structure_of_tag(std::string_view tag) {
    namespace s = orvant::structure;
    // The six heading tags take entries 1 to 6 of the heading names; img and svg both give the
    // image structure.
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"h1", s::heading[1]}, {"h2", s::heading[2]}, {"h3", s::heading[3]}, {"h4", s::heading[4]},
        {"h5", s::heading[5]}, {"h6", s::heading[6]}, {"audio", s::audio},   {"video", s::video},
        {"footer", s::footer}, {"header", s::header}, {"title", s::title},   {"table", s::table},
        {"img", s::image},     {"svg", s::image}};
    for (const auto& [t, structure] : table)
        if (t == tag) return structure;
    return std::nullopt;
}

bool is_media_tag(std::string_view tag) {
    // iframe and embed count as media here but are not in the structure table, so they give no
    // structure.
    static constexpr std::string_view media[] = {"img", "video", "svg", "audio", "iframe", "embed"};
    return std::find(std::begin(media), std::end(media), tag) != std::end(media);
}

bool is_formatting_tag(std::string_view tag) {
    static constexpr std::string_view formatting[] = {"strong", "cite", "var", "em",  "mark", "dfn",
                                                      "q",      "b",    "code", "kbd", "sub",  "sup",
                                                      "s",      "del",  "samp", "blockquote"};
    // blockquote is in this list along with the inline tags.
    return std::find(std::begin(formatting), std::end(formatting), tag) != std::end(formatting);
}

}  // namespace orvant::parser::html
