// Character-set labels read as browsers read them: the WHATWG Encoding Standard's label table
// names the encoding a label means ("iso-8859-1", "latin1" and "us-ascii" mean windows-1252,
// "shift_jis" and "gb2312" the supersets that browsers decode them with), and the rules that
// decide which encoding a page's body is read with.
#pragma once

#include <cstddef>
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

// The encoding of UTF-8 (what a body is read with when nothing else decides).
const Charset& utf8_charset();

// The encoding a body is read with, and the length of the byte-order mark that decided it.
struct BodyCharset {
    const Charset* charset;  // never null
    size_t bom;              // 0 when no byte-order mark decided
};

// A byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides first; then the label `declared` (what the
// response declares: its Content-Type charset, or the encoding its download handler gave); then,
// for HTML, a <meta> declaration among the first bytes; then UTF-8. A label the table does not
// know counts as no label. A <meta> that declares UTF-16 means UTF-8 (a body without a UTF-16
// byte-order mark could not have been read to find it), and one that declares x-user-defined
// means windows-1252.
BodyCharset body_charset(std::string_view declared, std::string_view body, bool html);

}  // namespace orvant::crawl
