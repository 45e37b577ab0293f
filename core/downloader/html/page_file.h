// Writing a page file straight from the page's body: the page text (the body decoded as
// page_text.h decodes it) goes into the file as a JSON string piece by piece, so neither the
// whole text nor its JSON form is ever held beside the body.
#pragma once

#include <string>
#include <string_view>

namespace orvant::downloader {

// Writes `head`, the page text of `body` as the inside of a JSON string literal (ASCII only, the
// escapes json.dumps writes), then `tail`, into the file at `path` (created or emptied). `declared`
// is what the response declared, as for decode_declared. Throws utils::FileError.
void write_page_file(const std::string& path, std::string_view head, std::string_view body, std::string_view declared,
                     std::string_view tail);

}  // namespace orvant::downloader
