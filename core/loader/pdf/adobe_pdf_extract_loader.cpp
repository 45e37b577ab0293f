/*
 * Turns the bytes of a zip archive into a dict keyed by member name. JSON members have their
 * encoding detected from a byte-order mark or the pattern of zero bytes, and are then parsed. CSV
 * members must be UTF-8 and become lists of string rows. PNG members are base64-encoded, and other
 * members are skipped. Text faults raise MemberDecodeError with the encoding and the byte span.
 * The package's limit errors and std::length_error become ArchiveTooLarge; its other errors become
 * BadArchive.
 */
#include "loader/pdf/adobe_pdf_extract_loader.h"

#include "host/host_rules.h"
#include "utils/base64.h"
#include "utils/csv_reader.h"
#include "utils/json.h"

namespace orvant::loader::pdf {

namespace {

// Case-sensitive, so a member named "X.JSON" matches none of the suffixes and is skipped.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Byte offset of the first ill-formed UTF-8 sequence (surrogates allowed when `surrogates`), or
// npos; `bad_len` gets the length of the bad sequence.
size_t invalid_utf8_at(std::string_view s, bool surrogates, size_t& bad_len) {
    const char* reason = nullptr;
    for (size_t i = 0; i < s.size();) {
        // ASCII bytes are single-byte sequences and skip the full check.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = host::utf8_sequence(s, i, bad_len, reason, surrogates);
        // A zero length marks an ill-formed sequence starting at i; utf8_sequence has set bad_len.
        if (n == 0) return i;
        i += n;
    }
    return std::string_view::npos;
}

// UTF-16 or UTF-32 bytes (a byte-order mark read and dropped when `bom`) to UTF-8, lone surrogates
// kept in their 3-byte form. Errors name the encoding with the byte order the mark chose.
std::string from_wide(const std::string& b, int width, bool big_endian, bool bom, std::string encoding) {
    size_t start = 0;
    if (bom) {
        // The mark's first byte picks the order. UTF-16 "FE FF" and UTF-32 "00 00 FE FF" are
        // big-endian, and "FF FE..." is little-endian.
        start = size_t(width);
        if (width == 2) big_endian = static_cast<unsigned char>(b[0]) == 0xFE;
        else big_endian = static_cast<unsigned char>(b[0]) == 0x00;
        // For example "utf-16" becomes "utf-16-le" when the mark is "FF FE".
        encoding += big_endian ? "-be" : "-le";
    }
    // Assembles one code unit; the big-endian UTF-16 bytes "00 41" give 0x0041.
    auto unit = [&](size_t at) {
        uint32_t v = 0;
        for (int k = 0; k < width; ++k) {
            uint32_t byte = static_cast<unsigned char>(b[at + size_t(k)]);
            v |= big_endian ? byte << (8 * (width - 1 - k)) : byte << (8 * k);
        }
        return v;
    };
    std::string out;
    // Trailing bytes that do not fill a unit are an error. Five bytes of UTF-16 with no mark give
    // usable 4, which is not 5, so bytes 4..5 are reported as truncated.
    size_t usable = b.size() - (b.size() - start) % size_t(width);
    if (usable != b.size()) throw MemberDecodeError(encoding, b, usable, b.size(), "truncated data");
    for (size_t i = start; i < usable; i += size_t(width)) {
        uint32_t cp = unit(i);
        // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. A surrogate without its partner passes through unchanged.
        if (width == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 2 < usable) {
            uint32_t next = unit(i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
                i += 2;
            }
        }
        // Only a UTF-32 unit can exceed 0x10FFFF; the error spans that unit.
        if (cp > 0x10FFFF) throw MemberDecodeError(encoding, b, i, i + size_t(width), "code point not in range(0x110000)");
        host::append_utf8(out, char32_t(cp));
    }
    return out;
}

}  // namespace

std::string decode_json_bytes(std::string b) {
    auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    auto starts = [&](std::string_view p) { return b.compare(0, p.size(), p) == 0; };
    using namespace std::string_view_literals;
    // The UTF-32 marks are tested first because "FF FE 00 00" also begins with the UTF-16 mark "FF
    // FE".
    if (starts("\xFF\xFE\x00\x00"sv) || starts("\x00\x00\xFE\xFF"sv)) return from_wide(b, 4, false, true, "utf-32");
    if (starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv)) return from_wide(b, 2, false, true, "utf-16");
    size_t skip = 0;
    if (starts("\xEF\xBB\xBF"sv)) skip = 3;
    else if (b.size() >= 4) {
        // With no mark, a leading zero byte means big-endian: "00 7B" is UTF-16 and "00 00 00 7B"
        // is UTF-32. A zero second byte means little-endian: "7B 00 22 00" is UTF-16, "7B 00 00
        // 00" is UTF-32.
        if (at(0) == 0) return at(1) ? from_wide(b, 2, true, false, "utf-16-be") : from_wide(b, 4, true, false, "utf-32-be");
        if (at(1) == 0)
            return (at(2) || at(3)) ? from_wide(b, 2, false, false, "utf-16-le") : from_wide(b, 4, false, false, "utf-32-le");
    } else if (b.size() == 2) {
        if (at(0) == 0) return from_wide(b, 2, true, false, "utf-16-be");
        if (at(1) == 0) return from_wide(b, 2, false, false, "utf-16-le");
    }
    size_t bad_len = 0;
    // JSON text tolerates encoded surrogates, unlike the CSV members below.
    size_t bad = invalid_utf8_at(std::string_view(b).substr(skip), true, bad_len);
    if (bad != std::string_view::npos)
        throw MemberDecodeError(skip ? "utf-8-sig" : "utf-8", b, bad + skip, bad + skip + bad_len, "invalid start byte");
    // The UTF-8 mark is dropped only after the rest has been validated.
    if (skip) b.erase(0, skip);
    return b;
}

namespace {

Value archive_to_dict(std::string_view data, const zip_package::Limits& limits, size_t max_csv_fields) {
    zip_package::Package archive = zip_package::Package::open_memory(data, limits);
    Dict out;
    const auto& names = archive.names();
    // Iterates by index because read() takes the member's index.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (ends_with(name, ".json")) {
            std::string text = decode_json_bytes(archive.read(i));
            try {
                out.set(name, json::loads(text));
            } catch (const json::DecodeError& e) {
                // Keeps the decoded text, the parser's message and its position for the caller.
                throw JsonMemberError("member " + name + " is not JSON: " + e.what(), std::move(text), e.msg, e.pos);
            }
        } else if (ends_with(name, ".csv")) {
            std::string bytes = archive.read(i);
            size_t bad_len = 0;
            size_t bad = invalid_utf8_at(bytes, false, bad_len);
            if (bad != std::string_view::npos)
                throw MemberDecodeError("utf-8", std::move(bytes), bad, bad + bad_len, "invalid continuation byte");
            List rows;
            // Every field is bounded by kCsvFieldLimit and each row by max_csv_fields.
            for (auto& row : utils::read_csv(bytes, utils::kCsvFieldLimit, max_csv_fields)) {
                List fields;
                fields.items.reserve(row.size());
                for (auto& f : row) fields.items.emplace_back(std::move(f));
                rows.items.emplace_back(std::move(fields));
            }
            out.set(name, Value(std::move(rows)));
        } else if (ends_with(name, ".png")) {
            // Binary images are stored as base64 text so the dict holds only text values.
            out.set(name, utils::base64_encode(archive.read(i)));
        }
    }
    return Value(std::move(out));
}

}  // namespace

Value extract_archive_to_dict(std::string_view data, const zip_package::Limits& limits, size_t max_csv_fields) {
    try {
        return archive_to_dict(data, limits, max_csv_fields);
    } catch (const zip_package::Error& e) {
        // Size or count limits of the package become ArchiveTooLarge; any other package fault
        // becomes BadArchive.
        if (e.is_limit()) throw ArchiveTooLarge(e.what());
        throw BadArchive(e.what());
    } catch (const std::length_error& e) {
        throw ArchiveTooLarge(e.what());
    }
}

}  // namespace orvant::loader::pdf
