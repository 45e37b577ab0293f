// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks), as image elements carry
// image bytes in their text.
#pragma once

#include <string>
#include <string_view>

namespace orvant::utils {

std::string base64_encode(std::string_view bytes);

}  // namespace orvant::utils
