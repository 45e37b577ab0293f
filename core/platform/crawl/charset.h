// Character-set labels read as browsers read them: the WHATWG Encoding Standard's label table
// names the encoding a label means ("iso-8859-1", "latin1" and "us-ascii" mean windows-1252,
// "shift_jis" and "gb2312" the supersets that browsers decode them with), and the rules that
// decide which label a page's body is read with.
#pragma once

#include <string>
#include <string_view>

namespace orvant::crawl {

struct Charset {
    const char* name;    // the encoding's name in the standard ("windows-1252")
    const char* iconv;   // the iconv name of its decoder; null: decoded by hand (UTF-8, x-user-defined)
    const char* python;  // the Python codec that decodes it; null: none does
};

// The encoding that `label` names (ASCII case and surrounding space ignored; a spelling that
// differs from a label of the table only by '-' and '_' counts as that label); null when the
// table has no such label.
const Charset* charset_for_label(std::string_view label);

// The label of the character set that a body is read with: the Content-Type's charset, else a
// byte-order mark, else (HTML) a <meta> declaration, else "". A <meta> that declares UTF-16 on a
// body without a UTF-16 byte-order mark means UTF-8 (the body could not have been read to find
// it otherwise), and one that declares x-user-defined means windows-1252.
std::string body_charset(std::string_view content_type, std::string_view body, bool html);

}  // namespace orvant::crawl
