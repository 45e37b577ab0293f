/*
 * Plain text edits for the HTML components. clean_text walks the text once: ASCII bytes are judged
 * by a fixed set, other bytes start a code point that host::next_code_point decodes and
 * host::is_space judges, and each white-space run only marks a blank for the next kept character
 * to write.
 */
#include "loader/html/utils/string_utils.h"

#include "host/host_rules.h"

namespace orvant::loader::html {

std::string clean_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // Tab through carriage return, the separators 0x1C to 0x1F, and the blank.
            bool space = (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20);
            if (space) {
                pending_space = true;
            } else {
                // Out is still empty after a leading run, and a trailing run meets no later
                // character, so both ends come out trimmed.
                if (pending_space && !out.empty()) out += ' ';
                pending_space = false;
                out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        size_t j = i;
        char32_t cp = host::next_code_point(text, j);
        if (host::is_space(cp)) {
            pending_space = true;
        } else {
            if (pending_space && !out.empty()) out += ' ';
            pending_space = false;
            out.append(text.substr(i, j - i));
        }
        i = j;
    }
    return out;
}

std::string remove_extension(std::string_view file_name) {
    size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return std::string(file_name);
    return std::string(file_name.substr(0, dot));
}

std::string append_character(std::string_view text, std::string_view new_char) {
    if (!text.empty() && text.back() == '\n') {
        std::string out(text.substr(0, text.size() - 1));
        out += ' ';
        out += new_char;
        out += '\n';
        return out;
    }
    std::string out(text);
    out += ' ';
    out += new_char;
    return out;
}

}  // namespace orvant::loader::html
