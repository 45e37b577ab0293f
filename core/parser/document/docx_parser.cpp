#include "parser/document/docx_parser.h"

#include "host/host_rules.h"
#include "model/metadata_keys.h"

namespace orvant::parser::docx {

namespace st = structure;

namespace {

// The value of a decimal digit: decimal digits come in runs of ten consecutive code points from
// zero to nine, and adjacent runs each start again at zero.
int decimal_value(char32_t c) {
    int before = 0;
    while (c > 0 && host::is_decimal(c - 1)) {
        --c;
        ++before;
    }
    return before % 10;
}

}  // namespace

std::string structure_for_style(std::string_view style_name) {
    constexpr std::string_view heading_prefix = "Heading";
    if (style_name.substr(0, heading_prefix.size()) == heading_prefix) {
        const std::string_view number = host::strip(style_name.substr(heading_prefix.size()));
        // Decimal digits of any script; other digit characters (superscripts, circled numbers) do
        // not spell a heading level.
        if (!host::is_decimal_text(number)) return std::string(st::paragraph);
        int64_t level = 0;
        size_t i = 0;
        while (i < number.size()) {
            const char32_t c = host::next_code_point(number, i);
            level = level * 10 + decimal_value(c);
            if (level > st::max_heading_level) return std::string(st::paragraph);
        }
        if (level >= 1) return std::string(st::heading[level]);
        return std::string(st::paragraph);
    }
    if (style_name == "Header") return std::string(st::header);
    if (style_name == "Title") return std::string(st::title);
    if (style_name == "Footer") return std::string(st::footer);
    return std::string(st::paragraph);
}

std::vector<Element> parse(std::vector<Element>&& elements) {
    std::vector<Element> out;
    out.reserve(elements.size());
    for (auto& e : elements) {
        if (e.is(st::uncategorized_text)) {
            const Value* style = e.meta(keys::id(keys::style_name));
            if (!style || !style->truthy())
                e.structure = st::paragraph;
            else if (style->is_str())
                e.structure = structure_for_style(style->as_str());
            else
                throw TypeError(std::string("style_name must be a string, not '") + style->type_name() + "'");
        }
        if (!host::strip(e.text).empty()) out.push_back(std::move(e));
    }
    return out;
}

}  // namespace orvant::parser::docx
