// The metadata key registry: every extra metadata key that a stage writes or reads, spelled once.
// Stages use these names, never their own literals. The record fields and the record's own keys
// come first.
//
// Metadata keys inside the core are small integer ids (KeyId): every name above has a fixed id known
// at compile time (keys::id(keys::page_number)); any other name a caller uses is interned once at
// run time (keys::intern), so the stages compare integers, never strings.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

namespace orvant::keys {

// element record
inline constexpr std::string_view text = "text";
inline constexpr std::string_view structure = "structure";
inline constexpr std::string_view metadata = "metadata";

// declared metadata fields
inline constexpr std::string_view source = "source";
inline constexpr std::string_view source_type = "source_type";
inline constexpr std::string_view loaded_datetime = "loaded_datetime";

// page, box and font keys
inline constexpr std::string_view page_number = "page_number";
inline constexpr std::string_view coordinates = "coordinates";
inline constexpr std::string_view layout_width = "layout_width";
inline constexpr std::string_view layout_height = "layout_height";
inline constexpr std::string_view font_size = "font_size";
inline constexpr std::string_view font_family = "font_family";
inline constexpr std::string_view font_color = "font_color";
inline constexpr std::string_view sorted_element_format = "sorted_element_format";
inline constexpr std::string_view links = "links";
// how a record's boxes lie on the page when not measured from the turned media box's corner
inline constexpr std::string_view page_frame = "page_frame";

// cloud document-analysis keys
inline constexpr std::string_view role = "role";
inline constexpr std::string_view bounding_regions = "bounding_regions";
inline constexpr std::string_view caption = "caption";

// table keys
inline constexpr std::string_view raw_table = "raw_table";
inline constexpr std::string_view sheet_name = "sheet_name";
inline constexpr std::string_view upper_table_caption = "upper_table_caption";
inline constexpr std::string_view lower_table_caption = "lower_table_caption";

// office style key
inline constexpr std::string_view style_name = "style_name";

// flat HTML keys
inline constexpr std::string_view html_tags = "html_tags";
inline constexpr std::string_view row_item = "row_item";
inline constexpr std::string_view colspan = "colspan";
inline constexpr std::string_view rowspan = "rowspan";

// HTML page head keys
inline constexpr std::string_view charset = "charset";
inline constexpr std::string_view title = "title";  // page title on HTML records, title context on chunks

// nested HTML keys
inline constexpr std::string_view element_id = "element_id";
inline constexpr std::string_view parent_id = "parent_id";
inline constexpr std::string_view list_type = "list_type";
inline constexpr std::string_view group_id = "group_id";
inline constexpr std::string_view index = "index";
inline constexpr std::string_view formats = "formats";
inline constexpr std::string_view link = "link";
inline constexpr std::string_view combine_prev = "combine_prev";
inline constexpr std::string_view line_break = "line_break";
inline constexpr std::string_view is_list_first_item = "is_list_first_item";

// audio keys
inline constexpr std::string_view start_time = "start_time";
inline constexpr std::string_view end_time = "end_time";
inline constexpr std::string_view lang_id = "lang_id";

// chunk keys
inline constexpr std::string_view file_id = "file_id";
inline constexpr std::string_view chunk_id = "chunk_id";
inline constexpr std::string_view previous_chunk = "previous_chunk";
inline constexpr std::string_view next_chunk = "next_chunk";
inline constexpr std::string_view parent_chunk = "parent_chunk";
inline constexpr std::string_view children_chunk = "children_chunk";
inline constexpr std::string_view table_id = "table_id";
inline constexpr std::string_view position = "position";
inline constexpr std::string_view transcripts = "transcripts";
// heading context keys "heading 1" .. "heading 6", by level (index 0 unused)
inline constexpr std::string_view heading_level[7] = {"", "heading 1", "heading 2", "heading 3",
                                                       "heading 4", "heading 5", "heading 6"};

// Every extra metadata key above, in registry order (the heading context keys last).
inline constexpr std::string_view registry[] = {
    page_number, coordinates, layout_width, layout_height, font_size, font_family, font_color,
    sorted_element_format, links, page_frame, role, bounding_regions, caption, raw_table, sheet_name,
    upper_table_caption, lower_table_caption, style_name, html_tags, row_item, colspan, rowspan, charset,
    title, element_id, parent_id, list_type, group_id, index, formats, link, combine_prev, line_break,
    is_list_first_item, start_time, end_time, lang_id, file_id, chunk_id, previous_chunk, next_chunk,
    parent_chunk, children_chunk, table_id, position, transcripts, heading_level[1], heading_level[2],
    heading_level[3], heading_level[4], heading_level[5], heading_level[6]};

// ---- key ids ----------------------------------------------------------------------------------

using KeyId = uint32_t;

// The declared metadata fields have ids 0, 1, 2 in their order; the registry follows.
inline constexpr std::string_view declared[] = {source, source_type, loaded_datetime};
inline constexpr KeyId fixed_count = KeyId(std::size(declared) + std::size(registry));

// The id of a name spelled above; a name that is not there does not compile.
consteval KeyId id(std::string_view name) {
    for (KeyId i = 0; i < std::size(declared); ++i)
        if (declared[i] == name) return i;
    for (KeyId i = 0; i < std::size(registry); ++i)
        if (registry[i] == name) return KeyId(std::size(declared)) + i;
    throw "not a registered metadata key";
}

inline constexpr KeyId source_id = id(source);
inline constexpr KeyId source_type_id = id(source_type);
inline constexpr KeyId loaded_datetime_id = id(loaded_datetime);
inline bool is_declared(KeyId k) { return k < std::size(declared); }

// The id of any name, interning it on first use (thread-safe). Interned names live as long as the
// process; past a generous bound on distinct names std::length_error is thrown.
KeyId intern(std::string_view name);
// The id of a name already known, without interning it.
std::optional<KeyId> find(std::string_view name);
// The name of an id given by id() or intern().
std::string_view name(KeyId k);

}  // namespace orvant::keys
