/*
 * Maps character-set labels to encodings and chooses the encoding a response body is decoded with.
 * kCharsets holds one row per encoding, indexed by the Id enum, and kLabels pairs each lower-case
 * label with an Id. charset_for_label trims ASCII space, lower-cases the label and scans kLabels,
 * first for an exact match and then ignoring '-' and '_'. body_charset puts byte-order marks, the
 * declared label and an HTML meta label ahead of that lookup. Every pointer it returns points into
 * the static kCharsets array.
 */
#include "platform/crawl/charset.h"

#include "platform/crawl/links.h"

#include <array>
#include <cstring>

namespace orvant::crawl {

namespace {

// The encodings, in the order of the standard's table. The "replacement" encoding, which turns a
// whole page into one U+FFFD, is left out: its labels (ISO-2022-KR, ISO-2022-CN, HZ-GB-2312) are
// read with their own decoders where iconv has them.
enum Id {
    // The order must match kCharsets row for row, since each Id indexes that array, and kCount,
    // placed last, sizes it. A new encoding needs an enumerator here and a row at the same
    // position there.
    kUtf8, kIbm866, kIso2, kIso3, kIso4, kIso5, kIso6, kIso7, kIso8, kIso8I, kIso10, kIso13, kIso14, kIso15,
    kIso16, kKoi8R, kKoi8U, kMacintosh, kWin874, kWin1250, kWin1251, kWin1252, kWin1253, kWin1254, kWin1255,
    kWin1256, kWin1257, kWin1258, kMacCyrillic, kGbk, kGb18030, kBig5, kEucJp, kIso2022Jp, kShiftJis, kEucKr,
    kUtf16Be, kUtf16Le, kUserDefined, kCount
};

// Each row gives the standard's name, the iconv decoder and the Python codec. Rows that share a
// decoder, such as ISO-8859-8-I with ISO-8859-8, stay separate entries, so their pointers tell
// them apart.
constexpr std::array<Charset, kCount> kCharsets{{
    {"UTF-8", nullptr, "utf-8"},
    {"IBM866", "CP866", "cp866"},
    {"ISO-8859-2", "ISO-8859-2", "iso8859-2"},
    {"ISO-8859-3", "ISO-8859-3", "iso8859-3"},
    {"ISO-8859-4", "ISO-8859-4", "iso8859-4"},
    {"ISO-8859-5", "ISO-8859-5", "iso8859-5"},
    {"ISO-8859-6", "ISO-8859-6", "iso8859-6"},
    {"ISO-8859-7", "ISO-8859-7", "iso8859-7"},
    {"ISO-8859-8", "ISO-8859-8", "iso8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8", "iso8859-8"},
    {"ISO-8859-10", "ISO-8859-10", "iso8859-10"},
    {"ISO-8859-13", "ISO-8859-13", "iso8859-13"},
    {"ISO-8859-14", "ISO-8859-14", "iso8859-14"},
    {"ISO-8859-15", "ISO-8859-15", "iso8859-15"},
    {"ISO-8859-16", "ISO-8859-16", "iso8859-16"},
    {"KOI8-R", "KOI8-R", "koi8-r"},
    {"KOI8-U", "KOI8-U", "koi8-u"},
    {"macintosh", "MACINTOSH", "mac-roman"},
    {"windows-874", "CP874", "cp874"},
    {"windows-1250", "CP1250", "cp1250"},
    {"windows-1251", "CP1251", "cp1251"},
    {"windows-1252", "CP1252", "cp1252"},
    {"windows-1253", "CP1253", "cp1253"},
    {"windows-1254", "CP1254", "cp1254"},
    {"windows-1255", "CP1255", "cp1255"},
    {"windows-1256", "CP1256", "cp1256"},
    {"windows-1257", "CP1257", "cp1257"},
    {"windows-1258", "CP1258", "cp1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC", "mac-cyrillic"},
    {"GBK", "GB18030", "gb18030"},  // the standard decodes GBK with the gb18030 decoder
    {"gb18030", "GB18030", "gb18030"},
    {"Big5", "BIG5-HKSCS", "big5hkscs"},
    {"EUC-JP", "EUC-JP", "euc_jp"},
    {"ISO-2022-JP", "ISO-2022-JP", "iso2022_jp"},
    {"Shift_JIS", "CP932", "cp932"},
    {"EUC-KR", "CP949", "cp949"},
    {"UTF-16BE", "UTF-16BE", "utf-16-be"},
    {"UTF-16LE", "UTF-16LE", "utf-16-le"},
    {"x-user-defined", nullptr, nullptr},
}};

struct Label {
    const char* label;
    Id id;
};

// The standard's label table (labels in lower case).
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", kUtf8}, {"unicode11utf8", kUtf8}, {"unicode20utf8", kUtf8}, {"utf-8", kUtf8},
    {"utf8", kUtf8}, {"x-unicode20utf8", kUtf8},
    {"866", kIbm866}, {"cp866", kIbm866}, {"csibm866", kIbm866}, {"ibm866", kIbm866},
    {"csisolatin2", kIso2}, {"iso-8859-2", kIso2}, {"iso-ir-101", kIso2}, {"iso8859-2", kIso2}, {"iso88592", kIso2},
    {"iso_8859-2", kIso2}, {"iso_8859-2:1987", kIso2}, {"l2", kIso2}, {"latin2", kIso2},
    {"csisolatin3", kIso3}, {"iso-8859-3", kIso3}, {"iso-ir-109", kIso3}, {"iso8859-3", kIso3}, {"iso88593", kIso3},
    {"iso_8859-3", kIso3}, {"iso_8859-3:1988", kIso3}, {"l3", kIso3}, {"latin3", kIso3},
    {"csisolatin4", kIso4}, {"iso-8859-4", kIso4}, {"iso-ir-110", kIso4}, {"iso8859-4", kIso4}, {"iso88594", kIso4},
    {"iso_8859-4", kIso4}, {"iso_8859-4:1988", kIso4}, {"l4", kIso4}, {"latin4", kIso4},
    {"csisolatincyrillic", kIso5}, {"cyrillic", kIso5}, {"iso-8859-5", kIso5}, {"iso-ir-144", kIso5},
    {"iso8859-5", kIso5}, {"iso88595", kIso5}, {"iso_8859-5", kIso5}, {"iso_8859-5:1988", kIso5},
    {"arabic", kIso6}, {"asmo-708", kIso6}, {"csiso88596e", kIso6}, {"csiso88596i", kIso6},
    {"csisolatinarabic", kIso6}, {"ecma-114", kIso6}, {"iso-8859-6", kIso6}, {"iso-8859-6-e", kIso6},
    {"iso-8859-6-i", kIso6}, {"iso-ir-127", kIso6}, {"iso8859-6", kIso6}, {"iso88596", kIso6}, {"iso_8859-6", kIso6},
    {"iso_8859-6:1987", kIso6},
    {"csisolatingreek", kIso7}, {"ecma-118", kIso7}, {"elot_928", kIso7}, {"greek", kIso7}, {"greek8", kIso7},
    {"iso-8859-7", kIso7}, {"iso-ir-126", kIso7}, {"iso8859-7", kIso7}, {"iso88597", kIso7}, {"iso_8859-7", kIso7},
    {"iso_8859-7:1987", kIso7}, {"sun_eu_greek", kIso7},
    {"csiso88598e", kIso8}, {"csisolatinhebrew", kIso8}, {"hebrew", kIso8}, {"iso-8859-8", kIso8},
    {"iso-8859-8-e", kIso8}, {"iso-ir-138", kIso8}, {"iso8859-8", kIso8}, {"iso88598", kIso8}, {"iso_8859-8", kIso8},
    {"iso_8859-8:1988", kIso8}, {"visual", kIso8},
    {"csiso88598i", kIso8I}, {"iso-8859-8-i", kIso8I}, {"logical", kIso8I},
    {"csisolatin6", kIso10}, {"iso-8859-10", kIso10}, {"iso-ir-157", kIso10}, {"iso8859-10", kIso10},
    {"iso885910", kIso10}, {"l6", kIso10}, {"latin6", kIso10},
    {"iso-8859-13", kIso13}, {"iso8859-13", kIso13}, {"iso885913", kIso13},
    {"iso-8859-14", kIso14}, {"iso8859-14", kIso14}, {"iso885914", kIso14},
    {"csisolatin9", kIso15}, {"iso-8859-15", kIso15}, {"iso8859-15", kIso15}, {"iso885915", kIso15},
    {"iso_8859-15", kIso15}, {"l9", kIso15},
    {"iso-8859-16", kIso16},
    {"cskoi8r", kKoi8R}, {"koi", kKoi8R}, {"koi8", kKoi8R}, {"koi8-r", kKoi8R}, {"koi8_r", kKoi8R},
    {"koi8-ru", kKoi8U}, {"koi8-u", kKoi8U},
    {"csmacintosh", kMacintosh}, {"mac", kMacintosh}, {"macintosh", kMacintosh}, {"x-mac-roman", kMacintosh},
    {"dos-874", kWin874}, {"iso-8859-11", kWin874}, {"iso8859-11", kWin874}, {"iso885911", kWin874},
    {"tis-620", kWin874}, {"windows-874", kWin874},
    {"cp1250", kWin1250}, {"windows-1250", kWin1250}, {"x-cp1250", kWin1250},
    {"cp1251", kWin1251}, {"windows-1251", kWin1251}, {"x-cp1251", kWin1251},
    {"ansi_x3.4-1968", kWin1252}, {"ascii", kWin1252}, {"cp1252", kWin1252}, {"cp819", kWin1252},
    {"csisolatin1", kWin1252}, {"ibm819", kWin1252}, {"iso-8859-1", kWin1252}, {"iso-ir-100", kWin1252},
    {"iso8859-1", kWin1252}, {"iso88591", kWin1252}, {"iso_8859-1", kWin1252}, {"iso_8859-1:1987", kWin1252},
    {"l1", kWin1252}, {"latin1", kWin1252}, {"us-ascii", kWin1252}, {"windows-1252", kWin1252},
    {"x-cp1252", kWin1252},
    {"cp1253", kWin1253}, {"windows-1253", kWin1253}, {"x-cp1253", kWin1253},
    {"cp1254", kWin1254}, {"csisolatin5", kWin1254}, {"iso-8859-9", kWin1254}, {"iso-ir-148", kWin1254},
    {"iso8859-9", kWin1254}, {"iso88599", kWin1254}, {"iso_8859-9", kWin1254}, {"iso_8859-9:1989", kWin1254},
    {"l5", kWin1254}, {"latin5", kWin1254}, {"windows-1254", kWin1254}, {"x-cp1254", kWin1254},
    {"cp1255", kWin1255}, {"windows-1255", kWin1255}, {"x-cp1255", kWin1255},
    {"cp1256", kWin1256}, {"windows-1256", kWin1256}, {"x-cp1256", kWin1256},
    {"cp1257", kWin1257}, {"windows-1257", kWin1257}, {"x-cp1257", kWin1257},
    {"cp1258", kWin1258}, {"windows-1258", kWin1258}, {"x-cp1258", kWin1258},
    {"x-mac-cyrillic", kMacCyrillic}, {"x-mac-ukrainian", kMacCyrillic},
    {"chinese", kGbk}, {"csgb2312", kGbk}, {"csiso58gb231280", kGbk}, {"gb2312", kGbk}, {"gb_2312", kGbk},
    {"gb_2312-80", kGbk}, {"gbk", kGbk}, {"iso-ir-58", kGbk}, {"x-gbk", kGbk},
    {"gb18030", kGb18030},
    {"big5", kBig5}, {"big5-hkscs", kBig5}, {"cn-big5", kBig5}, {"csbig5", kBig5}, {"x-x-big5", kBig5},
    {"cseucpkdfmtjapanese", kEucJp}, {"euc-jp", kEucJp}, {"x-euc-jp", kEucJp},
    {"csiso2022jp", kIso2022Jp}, {"iso-2022-jp", kIso2022Jp},
    {"csshiftjis", kShiftJis}, {"ms932", kShiftJis}, {"ms_kanji", kShiftJis}, {"shift-jis", kShiftJis},
    {"shift_jis", kShiftJis}, {"sjis", kShiftJis}, {"windows-31j", kShiftJis}, {"x-sjis", kShiftJis},
    {"cseuckr", kEucKr}, {"csksc56011987", kEucKr}, {"euc-kr", kEucKr}, {"iso-ir-149", kEucKr}, {"korean", kEucKr},
    {"ks_c_5601-1987", kEucKr}, {"ks_c_5601-1989", kEucKr}, {"ksc5601", kEucKr}, {"ksc_5601", kEucKr},
    {"windows-949", kEucKr},
    {"unicodefffe", kUtf16Be}, {"utf-16be", kUtf16Be},
    {"csunicode", kUtf16Le}, {"iso-10646-ucs-2", kUtf16Le}, {"ucs-2", kUtf16Le}, {"unicode", kUtf16Le},
    {"unicodefeff", kUtf16Le}, {"utf-16", kUtf16Le}, {"utf-16le", kUtf16Le},
    {"x-user-defined", kUserDefined},
};

// Only these five ASCII spaces count; any other byte, non-ASCII ones included, stays on the label.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Drops every '-' and '_', so "iso_8859_1" becomes "iso88591".
std::string squeezed(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '-' && c != '_') out += c;
    return out;
}

}  // namespace

const Charset* charset_for_label(std::string_view label) {
    while (!label.empty() && ascii_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && ascii_space(label.back())) label.remove_suffix(1);
    // A label that is empty or longer than 64 bytes after trimming means no label; this is checked
    // before anything is copied.
    if (label.empty() || label.size() > 64) return nullptr;
    std::string key(label);
    // Lower-cases ASCII only. Bytes above 0x7F stay as they are, and no table label contains one,
    // so such a label never matches.
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Exact matches are tried over the whole table first, so a loose match can never override one.
    for (const auto& l : kLabels)
        if (key == l.label) return &kCharsets[l.id];
    // The loose pass squeezes both sides: "utf_16_le" becomes "utf16le", which equals the squeezed
    // "utf-16le" and gives UTF-16LE. When several rows squeeze alike, the first in table order
    // wins. squeezed(l.label) is recomputed for every row on every call.
    std::string loose = squeezed(key);
    for (const auto& l : kLabels)
        if (loose == squeezed(l.label)) return &kCharsets[l.id];
    return nullptr;
}

// Returns a reference into the static table, valid for the whole program run.
const Charset& utf8_charset() { return kCharsets[kUtf8]; }

BodyCharset body_charset(std::string_view declared, std::string_view body, bool html) {
    // Byte-order marks are checked on the raw bytes before any label. The returned length (3 for
    // UTF-8, 2 for UTF-16) tells the caller how many bytes to skip.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") return {&kCharsets[kUtf8], 3};
    if (body.substr(0, 2) == "\xFF\xFE") return {&kCharsets[kUtf16Le], 2};
    if (body.substr(0, 2) == "\xFE\xFF") return {&kCharsets[kUtf16Be], 2};
    // A declared label the table knows wins over the body's meta. Its encoding is returned as is,
    // so a declared UTF-16 or x-user-defined is not remapped the way a meta one is below.
    if (const Charset* c = charset_for_label(declared)) return {c, 0};
    // Only HTML bodies are searched, through meta_charset; an empty or unknown label from it gives
    // null here.
    const Charset* c = html ? charset_for_label(meta_charset(body)) : nullptr;
    // No usable label, or a meta naming either UTF-16, ends at UTF-8 with no byte-order mark to
    // skip.
    if (c == nullptr || c == &kCharsets[kUtf16Be] || c == &kCharsets[kUtf16Le]) return {&kCharsets[kUtf8], 0};
    // x-user-defined named by a meta is read as windows-1252.
    if (c == &kCharsets[kUserDefined]) return {&kCharsets[kWin1252], 0};
    return {c, 0};
}

}  // namespace orvant::crawl
