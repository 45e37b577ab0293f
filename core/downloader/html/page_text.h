// The text of a fetched page: its body decoded with the character set that the page declares.
#pragma once

#include <string>
#include <string_view>

namespace orvant::downloader {

// Appends to `out` the UTF-8 bytes of `body` that form valid UTF-8 (as a strict decoder sees it:
// no overlong forms, no surrogates, nothing past U+10FFFF) and drops every other byte.
void append_valid_utf8(std::string_view body, std::string& out);

// The page body as UTF-8 text, read with the encoding that crawl::body_charset decides from
// `declared` (what the response declares: its Content-Type charset, or the one its download
// handler wrote the body in) and the body itself (a byte-order mark first, a <meta> declaration
// last); labels are read as browsers read them ("iso-8859-1" and "us-ascii" mean windows-1252,
// "shift_jis" and "gb2312" their supersets), and a label this system does not know counts as none.
// A byte-order mark stays in the text as U+FEFF. Bytes invalid in the chosen encoding are dropped.
std::string decode_declared(std::string_view body, std::string_view declared);

// True when decode_declared reads `body` as UTF-8, dropping the bytes that are not (the one
// case in which the body may be decoded piece by piece, each piece ending before a lead byte).
bool decodes_as_utf8(std::string_view body, std::string_view declared);

// The same with the declaration taken from a Content-Type header value.
std::string decode_page(std::string_view body, std::string_view content_type);

}  // namespace orvant::downloader
