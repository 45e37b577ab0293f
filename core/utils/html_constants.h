// The vocabulary the HTML components share: tag names, page-metadata keys, node and record keys,
// table record keys and row types, fixed error texts, inline formatting tags, the list indent,
// and the structure of a tag. Python sees the same values as the constant classes of
// orvant.utils.html_constants (built from the tables at the end of this file).
#pragma once

#include <optional>
#include <string_view>

namespace orvant::html_constants {

namespace meta_data_keys {
inline constexpr std::string_view charset = "charset", property = "property", content = "content", name = "name",
                                  http_equiv = "http-equiv", url = "url", title = "title", metadata = "metadata",
                                  source = "source", source_type = "source_type",
                                  loaded_datetime = "loaded_datetime";
}

namespace content_data_keys {
inline constexpr std::string_view tag = "tag", content = "content", source = "source", type = "type", src = "src",
                                  placeholder = "placeholder", table = "table", href = "href", alt = "alt",
                                  class_ = "class", value = "value";
}

namespace item_data_keys {
inline constexpr std::string_view elements = "elements", text = "text", structure = "structure",
                                  element_id = "element_id", index = "index", link = "link", formats = "formats",
                                  combine_prev = "combine_prev", list_type = "list_type",
                                  is_list_first_item = "is_list_first_item", metadata = "metadata", url = "url",
                                  group_id = "group_id", parent_id = "parent_id", line_break = "line_break",
                                  html_tags = "html_tags", row_item = "row_item", colspan = "colspan",
                                  rowspan = "rowspan";
}

namespace tags {
inline constexpr std::string_view img = "img", input = "input", svg = "svg", source = "source", table = "table",
                                  a = "a", video = "video", audio = "audio", iframe = "iframe", embed = "embed",
                                  text = "text", ul = "ul", ol = "ol", li = "li", p = "p", br = "br",
                                  header = "header", title = "title", footer = "footer", tr = "tr", td = "td",
                                  th = "th", tbody = "tbody", tfoot = "tfoot", thead = "thead";
// h[n] is the tag of a level-n heading; h[0] is empty (Python sees None).
inline constexpr std::string_view h[7] = {"", "h1", "h2", "h3", "h4", "h5", "h6"};
inline constexpr std::string_view media_tags[6] = {img, video, svg, audio, iframe, embed};
}  // namespace tags

namespace table_constants {
inline constexpr std::string_view table_meta_key = "table_meta", table_content_key = "table_content",
                                  table_row_type_key = "table_row_type",
                                  max_char_count_per_column = "max_char_count_per_column", header = "header",
                                  body = "body", footer = "footer";
}

namespace error_message {
inline constexpr std::string_view failed_save_json = "Failed to save to JSON", failed_save_csv = "Failed to save to CSV",
                                  failed_extract_data = "Failed to extract data",
                                  missing_key = "Missing key in dictionary",
                                  failed_to_process_item = "Failed to process item",
                                  failed_to_open_spider = "Failed to open spider", unknown_source = "unknown source";
}

// Tag name to its text template ("{}" marks the text); only the names are used.
struct Template {
    std::string_view tag, format;
};
inline constexpr Template formatting_tags[16] = {
    {"strong", "**{}**"}, {"cite", "*{}*"},         {"var", "*{}*"},         {"em", "*{}*"},
    {"mark", "=={}=="},   {"dfn", "*{}*"},          {"q", "\"{}\""},         {"b", "**{}**"},
    {"code", "```{}```"}, {"kbd", "```{}```"},      {"sub", "~{}~"},         {"sup", "^{}^"},
    {"s", "~~{}~~"},      {"del", "~~{}~~"},        {"samp", "```{}```"},    {"blockquote", "> {}"},
};
bool is_formatting_tag(std::string_view tag);

inline constexpr std::string_view spacing = "    ";

// The element structure of an HTML tag (exact, case-sensitive), or nullopt.
std::optional<std::string_view> structure_of(std::string_view tag);

// ---- the constant classes as Python sees them: (class name, [(constant name, value)...])
struct Named {
    std::string_view name, value;
};
struct Group {
    std::string_view class_name;
    const Named* begin;
    const Named* end;
};
// MetaDataKeys, ContentDataKeys, ItemDataKeys, HTMLTags (without H and MEDIA_TAGS), TableConstants,
// ErrorMessage, in that order.
const Group* groups(size_t& count);

}  // namespace orvant::html_constants
