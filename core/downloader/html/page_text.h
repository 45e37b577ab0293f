// The text of a fetched page: its body decoded with the character set that the page declares.
#pragma once

#include <string>
#include <string_view>

namespace orvant::downloader {

// Appends to `out` the UTF-8 bytes of `body` that form valid UTF-8 (as a strict decoder sees it:
// no overlong forms, no surrogates, nothing past U+10FFFF) and drops every other byte.
void append_valid_utf8(std::string_view body, std::string& out);

// The page body as UTF-8 text. The character set is `declared` (what the response declares: its
// Content-Type charset, or the one its download handler wrote the body in), else a byte-order
// mark, else a <meta> declaration in the page's head (one that declares UTF-16 on a page without
// a UTF-16 byte-order mark meaning UTF-8); its label is read as browsers read it ("iso-8859-1"
// and "us-ascii" mean windows-1252, "shift_jis" and "gb2312" their supersets). With none, or one
// this system does not know, the body is read as UTF-8 and bytes that are not valid UTF-8 are
// dropped. Bytes invalid in the chosen character set are dropped too.
std::string decode_declared(std::string_view body, std::string_view declared);

// True when decode_declared reads `body` as UTF-8, dropping the bytes that are not (the one
// case in which the body may be decoded piece by piece, each piece ending before a lead byte).
bool decodes_as_utf8(std::string_view body, std::string_view declared);

// The same with the declaration taken from a Content-Type header value.
std::string decode_page(std::string_view body, std::string_view content_type);

// The same with the character set already chosen ("" or an unknown name: UTF-8).
std::string decode_with_charset(std::string_view body, std::string_view charset);

}  // namespace orvant::downloader
