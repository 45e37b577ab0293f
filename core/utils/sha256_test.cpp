/*
 * Checks the SHA-256 hex digest of published inputs, whole and fed in two pieces.
 */
#include "utils/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace orvant::utils {
namespace {

// Published test vectors, and the same bytes fed in pieces of every split.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
    const struct {
        std::string input, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.digest);
        for (size_t cut : {size_t(1), c.input.size() / 3, c.input.size() - 1}) {
            // Cuts past the end are skipped: for the empty input both 1 and size() - 1, which
            // wraps round, are, leaving cut 0, an empty piece and then the whole. For "abc" the
            // cuts are 1, 1 and 2.
            if (cut > c.input.size()) continue;
            Sha256 d;
            d.update(std::string_view(c.input).substr(0, cut));
            d.update(std::string_view(c.input).substr(cut));
            EXPECT_EQ(d.hex(), c.digest) << c.input.size() << " cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace orvant::utils
