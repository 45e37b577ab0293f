// Structure values of elements and source types of their metadata.
#pragma once

#include <string_view>

namespace orvant::structure {

// The default structure: make_record takes it as its default argument, and element_spec makes it
// the default of the structure field.
inline constexpr std::string_view uncategorized_text = "uncategorized";
inline constexpr std::string_view header = "header";
inline constexpr std::string_view title = "title";
// heading[0] is the generic heading, heading[k] the structure of heading level k.
inline constexpr std::string_view heading[7] = {"heading",   "heading 1", "heading 2", "heading 3",
                                                 "heading 4", "heading 5", "heading 6"};
inline constexpr std::string_view paragraph = "paragraph";
// The xlsx loader sets this structure on every sheet record.
inline constexpr std::string_view table = "table";
inline constexpr std::string_view audio = "audio";
inline constexpr std::string_view image = "image";
inline constexpr std::string_view video = "video";
inline constexpr std::string_view footer = "footer";
inline constexpr std::string_view footnote = "footnote";
// The highest index into heading. heading has max_heading_level + 1 entries, because index 0 is
// the generic heading.
inline constexpr int max_heading_level = 6;

}  // namespace orvant::structure

namespace orvant::source_type {

// Python sees these source-type strings as the upper-case constants of model.element_metadata.
inline constexpr std::string_view pdf = "pdf";
inline constexpr std::string_view docx = "docx";
inline constexpr std::string_view xlsx = "xlsx";
inline constexpr std::string_view pptx = "pptx";
inline constexpr std::string_view csv = "csv";
inline constexpr std::string_view txt = "txt";
inline constexpr std::string_view html = "html";
// audio, image and video are spelled the same as the structure values of the same name. They sit
// in their own namespace, so both sets can use these names.
inline constexpr std::string_view audio = "audio";
inline constexpr std::string_view image = "image";
inline constexpr std::string_view video = "video";

}  // namespace orvant::source_type
