// Random version-4 UUIDs (RFC 4122) from the operating system's random source.
#pragma once

#include <string>

namespace orvant::utils {

// A new random UUID in its canonical text form: 36 lower-case characters with hyphens, e.g.
// "1b4e28ba-2fa1-4d2b-883f-0016d3cca427". Throws std::system_error when the random source fails.
std::string uuid4();

}  // namespace orvant::utils
