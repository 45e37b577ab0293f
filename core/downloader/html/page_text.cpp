#include "downloader/html/page_text.h"

#include <iconv.h>

#include <cerrno>

#include "host/host_rules.h"
#include "platform/crawl/charset.h"
#include "platform/crawl/links.h"

namespace orvant::downloader {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
    if (static_cast<unsigned char>(s[0]) < 0x80) return 1;
    std::size_t bad = 0;
    const char* reason = nullptr;
    return host::utf8_sequence(s, 0, bad, reason);
}

}  // namespace

void append_valid_utf8(std::string_view body, std::string& out) {
    out.reserve(out.size() + body.size());
    std::size_t i = 0;
    while (i < body.size()) {
        // Runs of ASCII go over in one piece.
        std::size_t j = i;
        while (j < body.size() && static_cast<unsigned char>(body[j]) < 0x80) ++j;
        out.append(body.data() + i, j - i);
        i = j;
        if (i >= body.size()) break;
        std::size_t n = utf8_sequence(body.substr(i));
        if (n == 0) {
            ++i;  // dropped
        } else {
            out.append(body.data() + i, n);
            i += n;
        }
    }
}

namespace {

// x-user-defined: ASCII as it is, every other byte to U+F780 + (byte - 0x80).
std::string decode_user_defined(std::string_view body) {
    std::string out;
    out.reserve(body.size() * 3);
    for (char ch : body) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            unsigned cp = 0xF780 + (b - 0x80);
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace

namespace {

std::string decode_with_charset(std::string_view body, const crawl::Charset& charset) {
    std::string out;
    if (&charset == &crawl::utf8_charset()) {
        append_valid_utf8(body, out);
        return out;
    }
    if (charset.iconv == nullptr) return decode_user_defined(body);  // the one other decoded by hand
    iconv_t cd = iconv_open("UTF-8", charset.iconv);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        append_valid_utf8(body, out);
        return out;
    }
    out.reserve(body.size() + body.size() / 2);
    char buffer[16384];
    char* in = const_cast<char*>(body.data());
    std::size_t in_left = body.size();
    while (in_left > 0) {
        char* o = buffer;
        std::size_t o_left = sizeof buffer;
        std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // An invalid or cut-off sequence: drop one byte and go on.
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Flush any shift state.
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    iconv(cd, nullptr, nullptr, &o, &o_left);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    iconv_close(cd);
    // iconv's output is UTF-8; keep the guarantee anyway.
    std::string checked;
    append_valid_utf8(out, checked);
    return checked;
}

}  // namespace

bool decodes_as_utf8(std::string_view body, std::string_view declared) {
    const crawl::Charset* charset = crawl::body_charset(declared, body, true).charset;
    if (charset == &crawl::utf8_charset()) return true;
    if (charset->iconv == nullptr) return false;
    // An encoding this iconv lacks is read as UTF-8, as decode_with_charset reads it.
    iconv_t cd = iconv_open("UTF-8", charset->iconv);
    if (cd == reinterpret_cast<iconv_t>(-1)) return true;
    iconv_close(cd);
    return false;
}

std::string decode_declared(std::string_view body, std::string_view declared) {
    return decode_with_charset(body, *crawl::body_charset(declared, body, true).charset);
}

std::string decode_page(std::string_view body, std::string_view content_type) {
    return decode_declared(body, crawl::content_type_charset(content_type));
}

}  // namespace orvant::downloader
