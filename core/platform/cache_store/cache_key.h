// Cache keys: a one-way hash (SHA-256, lower-case hex) of a source and a prefix that describes
// how it was loaded. Equal arguments give equal keys; the key never reveals its arguments.
#pragma once

#include <string>
#include <string_view>

#include "utils/sha256.h"

namespace orvant::cache_store {

using utils::sha256_hex;

// The two texts are hashed with the source's length in front, so no other pair of texts
// gives the same input to the hash. When the source names an existing regular file, the key
// also covers the SHA-256 of the file's content: a changed file gets a new key.
std::string generate_cache_key(std::string_view source, std::string_view prefix);

}  // namespace orvant::cache_store
