/*
 * Gathers the vocabulary's constants into name-value tables, grouped by the Python class that
 * shows them. It answers two questions about a tag by linear search over fixed tables: is it an
 * inline formatting tag, and what element structure does it map to. Every table is a constexpr
 * array of string views into the header's constants. So the pointers that groups hands out stay
 * valid for the life of the program, and nothing is allocated.
 */
#include "utils/html_constants.h"

#include "model/element_constants.h"

namespace orvant::html_constants {

namespace {

namespace m = meta_data_keys;
namespace c = content_data_keys;
namespace i = item_data_keys;
namespace t = tags;
namespace tc = table_constants;
namespace e = error_message;

// Each entry pairs the constant's name as Python sees it with its value, e.g. HTTP_EQUIV with
// "http-equiv". Entries reach Python in this order.
constexpr Named kMeta[] = {{"CHARSET", m::charset},   {"PROPERTY", m::property},
                           {"CONTENT", m::content},   {"NAME", m::name},
                           {"HTTP_EQUIV", m::http_equiv}, {"URL", m::url},
                           {"TITLE", m::title},       {"METADATA", m::metadata},
                           {"SOURCE", m::source},     {"SOURCE_TYPE", m::source_type},
                           {"LOADED_DATETIME", m::loaded_datetime}};
// CLASS maps to class_, whose trailing underscore exists because class is a C++ keyword.
constexpr Named kContent[] = {{"TAG", c::tag},       {"CONTENT", c::content}, {"SOURCE", c::source},
                              {"TYPE", c::type},     {"SRC", c::src},         {"PLACEHOLDER", c::placeholder},
                              {"TABLE", c::table},   {"HREF", c::href},       {"ALT", c::alt},
                              {"CLASS", c::class_},  {"VALUE", c::value}};
constexpr Named kItem[] = {{"ELEMENTS", i::elements},
                           {"TEXT", i::text},
                           {"STRUCTURE", i::structure},
                           {"ELEMENT_ID", i::element_id},
                           {"INDEX", i::index},
                           {"LINK", i::link},
                           {"FORMATS", i::formats},
                           {"COMBINE_PREV", i::combine_prev},
                           {"LIST_TYPE", i::list_type},
                           {"IS_LIST_FIRST_ITEM", i::is_list_first_item},
                           {"METADATA", i::metadata},
                           {"URL", i::url},
                           {"GROUP_ID", i::group_id},
                           {"PARENT_ID", i::parent_id},
                           {"LINE_BREAK", i::line_break},
                           {"HTML_TAGS", i::html_tags},
                           {"ROW_ITEM", i::row_item},
                           {"COLSPAN", i::colspan},
                           {"ROWSPAN", i::rowspan}};
// Leaves out h and media_tags, which the binding sends on its own as H and MEDIA_TAGS.
constexpr Named kTags[] = {{"IMG", t::img},     {"INPUT", t::input},   {"SVG", t::svg},     {"SOURCE", t::source},
                           {"TABLE", t::table}, {"A", t::a},           {"VIDEO", t::video}, {"AUDIO", t::audio},
                           {"IFRAME", t::iframe}, {"EMBED", t::embed}, {"TEXT", t::text},   {"UL", t::ul},
                           {"OL", t::ol},       {"LI", t::li},         {"P", t::p},         {"BR", t::br},
                           {"HEADER", t::header}, {"TITLE", t::title}, {"FOOTER", t::footer}, {"TR", t::tr},
                           {"TD", t::td},       {"TH", t::th},         {"TBODY", t::tbody}, {"TFOOT", t::tfoot},
                           {"THEAD", t::thead}};
constexpr Named kTable[] = {{"TABLE_META_KEY", tc::table_meta_key},
                            {"TABLE_CONTENT_KEY", tc::table_content_key},
                            {"TABLE_ROW_TYPE_KEY", tc::table_row_type_key},
                            {"MAX_CHAR_COUNT_PER_COLUMN", tc::max_char_count_per_column},
                            {"HEADER", tc::header},
                            {"BODY", tc::body},
                            {"FOOTER", tc::footer}};
constexpr Named kError[] = {{"ERROR_FAILED_SAVE_JSON", e::failed_save_json},
                            {"ERROR_FAILED_SAVE_CSV", e::failed_save_csv},
                            {"ERROR_FAILED_EXTRACT_DATA", e::failed_extract_data},
                            {"ERROR_MISSING_KEY", e::missing_key},
                            {"ERROR_FAILED_TO_PROCESS_ITEM", e::failed_to_process_item},
                            {"ERROR_FAILED_TO_OPEN_SPIDER", e::failed_to_open_spider},
                            {"ERROR_UNKNOWN_SOURCE", e::unknown_source}};

// Takes the array by reference so that N is the array's own length. a + N is one past the last
// entry, the bound at which the binding's loop stops.
template <size_t N>
constexpr Group group(std::string_view name, const Named (&a)[N]) {
    return Group{name, a, a + N};
}
// groups returns the classes in this order, and the header promises it.
constexpr Group kGroups[] = {group("MetaDataKeys", kMeta),  group("ContentDataKeys", kContent),
                             group("ItemDataKeys", kItem),  group("HTMLTags", kTags),
                             group("TableConstants", kTable), group("ErrorMessage", kError)};

struct TagStructure {
    std::string_view tag, structure;
};
// Headings 1 to 6 map to their level's structure. h[0], the empty tag, is left out, so an empty
// tag gets nullopt. img and svg share the image structure.
constexpr TagStructure kStructures[] = {
    {t::h[1], structure::heading[1]}, {t::h[2], structure::heading[2]}, {t::h[3], structure::heading[3]},
    {t::h[4], structure::heading[4]}, {t::h[5], structure::heading[5]}, {t::h[6], structure::heading[6]},
    {t::audio, structure::audio},     {t::video, structure::video},     {t::footer, structure::footer},
    {t::header, structure::header},   {t::title, structure::title},     {t::table, structure::table},
    {t::img, structure::image},       {t::svg, structure::image},
};

}  // namespace

// Compares against the sixteen formatting tag names only, not their templates. The match is
// case-sensitive, so "B" is not a formatting tag.
bool is_formatting_tag(std::string_view tag) {
    for (const auto& f : formatting_tags)
        if (f.tag == tag) return true;
    return false;
}

// Exact comparison, so "H1" or "IMG" match nothing. Each tag appears in the table once, so the
// first match is the only one.
std::optional<std::string_view> structure_of(std::string_view tag) {
    for (const auto& s : kStructures)
        if (s.tag == tag) return s.structure;
    return std::nullopt;
}

// Writes the group count, six, through count and returns the first group. The caller walks count
// entries from there.
const Group* groups(size_t& count) {
    count = std::size(kGroups);
    return kGroups;
}

}  // namespace orvant::html_constants
