/*
 * Opens ZIP archives with libzip from a file or a caller-owned buffer, reads their members while
 * counting inflated bytes against a Limits value, and parses XML members with pugixml under UTF-8,
 * DTD and depth checks. Package owns a heap Handle that holds the zip_t, the limits, the entry
 * count, a lazily built name list and the running total of inflated bytes. Each Part keeps a raw
 * pointer to that Handle, so every Part of one Package adds to the same total and must be gone
 * before the Package is. Every refusal goes through fail, which throws Error with a text from
 * plain_text.
 */
#include "platform/zip_package/zip_package.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "utils/file_utils.h"
#include "utils/fork_safety.h"

namespace orvant::zip_package {

using Kind = Error::Kind;

namespace {

// Builds the what() text of an Error from its fields, and each kind uses only the fields its
// header comment names; for example, TooManyEntries with number 300 and limit 256 reads "the ZIP
// archive has 300 members, more than the limit of 256".
std::string plain_text(Kind kind, const std::string& part, const std::string& detail, uint64_t number,
                       uint64_t limit) {
    const std::string member = "member " + part;
    switch (kind) {
        case Kind::NotZip: return "the data is not a ZIP archive";
        case Kind::Damaged: return "the ZIP archive is damaged: " + detail;
        case Kind::TooManyEntries:
            return "the ZIP archive has " + std::to_string(number) + " members, more than the limit of " +
                   std::to_string(limit);
        case Kind::MissingPart: return member + " is missing from the archive";
        case Kind::CannotRead: return "cannot read " + member + ": " + detail;
        case Kind::CorruptPart: return member + " is damaged: " + detail;
        case Kind::PartTooLarge: return member + " inflates beyond the limit of " + std::to_string(limit) + " bytes";
        case Kind::TotalTooLarge: return "the ZIP archive inflates beyond the limit of " + std::to_string(limit) + " bytes";
        case Kind::RatioTooLarge:
            return member + " inflates to more than " + std::to_string(limit) + " times its compressed size";
        case Kind::NotWellFormed:
            return member + " is not well-formed XML: " + detail + " at offset " + std::to_string(number);
        case Kind::Dtd: return member + " declares a DTD, which a package part may not hold";
        case Kind::NoElement: return member + " holds no XML element";
        case Kind::TooDeep: return member + " nests elements more than " + std::to_string(limit) + " deep";
    }
    // Reached only for a Kind value outside the enumerators, since every case above returns.
    return "the ZIP archive cannot be read";
}

// Every refusal in this file goes through here, so the structured fields and the plain message are
// built from the same arguments.
[[noreturn]] void fail(Kind kind, const std::string& part, const std::string& detail = {}, uint64_t number = 0,
                       uint64_t limit = 0) {
    throw Error(kind, part, detail, number, limit, plain_text(kind, part, detail, number, limit));
}

// Turns a bare libzip error code into libzip's own text through a temporary zip_error_t, which is
// finalised before returning.
std::string zip_code_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

}  // namespace

// Heap state behind a Package. Its address stays fixed when the Package is moved, which is what
// lets a Part hold a raw pointer to it.
struct Package::Handle {
    zip_t* zip = nullptr;
    Limits limits;
    size_t entries = 0;
    // Inflated bytes over every Part read so far. It is never reset, so reading the same member
    // twice counts it twice.
    uint64_t total = 0;
    std::vector<std::string> names;
    // Set once names has been filled; until then names is empty.
    bool named = false;
    ~Handle() {
        // zip_discard closes without writing anything back, and it also frees a memory source that
        // the archive took over.
        if (zip) zip_discard(zip);
    }
};

// The entry count is checked here, at open, so a Package never exists with more entries than
// max_entries.
Package::Package(std::unique_ptr<Handle> zip) : zip_(std::move(zip)) {
    zip_int64_t n = zip_get_num_entries(zip_->zip, 0);
    // libzip gives a negative count when the archive has no usable entry list.
    if (n < 0) fail(Kind::Damaged, "", "no entry list");
    if (uint64_t(n) > zip_->limits.max_entries) fail(Kind::TooManyEntries, "", "", uint64_t(n), zip_->limits.max_entries);
    zip_->entries = size_t(n);
}

Package::~Package() = default;
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;

Package Package::open_file(const std::string& path, const Limits& limits) {
    // Refuses a path that is not a regular file before libzip sees it, so that case ends in
    // utils::FileError.
    utils::check_regular_file(path);
    auto h = std::make_unique<Handle>();
    h->limits = limits;
    int code = 0;
    // Cleared so that an errno left by earlier code is not mistaken for the failure of this open.
    errno = 0;
    {
        // libzip reads each member's date with mktime as it opens the archive.
        std::lock_guard<std::mutex> lock(utils::time_zone_lock());
        h->zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
    }
    if (!h->zip) {
        // errno as zip_open left it, replaced below by the system error libzip recorded with the
        // code when there is one.
        int sys = errno;
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        if (int s = zip_error_code_system(&ze)) sys = s;
        zip_error_fini(&ze);
        // Failures to open or read the file belong to the file, not the archive, so they take the
        // FileError path, with EIO when no system error is known.
        if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) throw utils::FileError(sys ? sys : EIO, path);
        if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
        // Only ZIP_ER_NOZIP maps to NotZip; every other libzip code maps to Damaged, and the code
        // is kept in number.
        fail(code == ZIP_ER_NOZIP ? Kind::NotZip : Kind::Damaged, "", zip_code_text(code), uint64_t(code));
    }
    return Package(std::move(h));
}

Package Package::open_memory(std::string_view data, const Limits& limits) {
    // The end-of-directory record alone takes 22 bytes; libzip would take less for an empty archive.
    if (data.size() < 22) fail(Kind::NotZip, "", "", ZIP_ER_NOZIP);
    auto h = std::make_unique<Handle>();
    h->limits = limits;
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0 the source neither copies nor frees data, hence the header's rule that data
    // outlive the Package.
    zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (!src) {
        zip_error_fini(&error);
        throw std::bad_alloc();
    }
    {
        std::lock_guard<std::mutex> lock(utils::time_zone_lock());  // mktime, as for a file
        h->zip = zip_open_from_source(src, ZIP_RDONLY, &error);
    }
    if (!h->zip) {
        int code = zip_error_code_zip(&error);
        std::string what = zip_error_strerror(&error);
        // On failure the archive has not taken the source, so it is freed here. On success the
        // zip_t owns the source and zip_discard frees it.
        zip_source_free(src);
        zip_error_fini(&error);
        // Memory exhaustion stays std::bad_alloc rather than an Error, as in open_file.
        if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
        fail(code == ZIP_ER_NOZIP ? Kind::NotZip : Kind::Damaged, "", what, uint64_t(code));
    }
    zip_error_fini(&error);
    return Package(std::move(h));
}

const Limits& Package::limits() const { return zip_->limits; }
// The count stored by the constructor, not a fresh libzip query.
size_t Package::size() const { return zip_->entries; }

// Built on the first call and cached in the Handle; later calls return the same vector without
// touching libzip.
const std::vector<std::string>& Package::names() const {
    if (!zip_->named) {
        std::vector<std::string> names;
        names.reserve(zip_->entries);
        for (size_t i = 0; i < zip_->entries; ++i) {
            // ZIP_FL_ENC_STRICT follows each entry's encoding flag, so names come out as UTF-8
            // either way, as the header states.
            const char* name = zip_get_name(zip_->zip, zip_uint64_t(i), ZIP_FL_ENC_STRICT);
            // The names go into a local vector first, so a throw here leaves the cache unset and
            // the next call tries again.
            if (!name) fail(Kind::Damaged, "", "member " + std::to_string(i) + " has no name");
            names.emplace_back(name);
        }
        zip_->names = std::move(names);
        zip_->named = true;
    }
    return zip_->names;
}

// The exact match comes first, so when two entries differ only in case, each exact name finds its
// own entry. Only a name with no exact match falls back to ZIP_FL_NOCASE.
std::optional<size_t> Package::locate(const std::string& name) const {
    // An empty name never matches, so has("") is false.
    if (name.empty()) return std::nullopt;
    zip_int64_t i = zip_name_locate(zip_->zip, name.c_str(), 0);
    if (i < 0) i = zip_name_locate(zip_->zip, name.c_str(), ZIP_FL_NOCASE);
    if (i < 0) return std::nullopt;
    return size_t(i);
}

Package::Part Package::open(size_t index) {
    // The name only serves messages. An index libzip gives no name for is shown as # and the
    // index, for example #3.
    const char* raw = zip_get_name(zip_->zip, zip_uint64_t(index), 0);
    std::string name = raw ? raw : "#" + std::to_string(index);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_->zip, zip_uint64_t(index), 0, &st) != 0) fail(Kind::CannotRead, name, zip_strerror(zip_->zip));
    // Sizes the directory does not supply count as 0, which passes the limit check below; the real
    // count happens in Part::read.
    uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    // An early refusal from the declared size alone. A declared size that understates is caught
    // later, as the bytes inflate.
    if (declared > zip_->limits.max_part_size) fail(Kind::PartTooLarge, name, "", declared, zip_->limits.max_part_size);
    zip_file_t* f = zip_fopen_index(zip_->zip, zip_uint64_t(index), 0);
    if (!f) fail(Kind::CannotRead, name, zip_strerror(zip_->zip));
    return Part(zip_.get(), std::move(name), f, declared, compressed);
}

Package::Part Package::open(const std::string& name) {
    std::optional<size_t> index = locate(name);
    if (!index) fail(Kind::MissingPart, name);
    Part p = open(*index);
    p.name_ = name;  // named as asked, whatever case the archive gives it
    return p;
}

std::string Package::read(size_t index) {
    Part part = open(index);
    std::string out;
    // The declared size is only a hint: never trust it beyond a modest first allocation.
    out.reserve(size_t(std::min<uint64_t>(part.declared_size(), uint64_t(16) << 20)));
    // Reads in 64 KiB pieces until Part::read returns 0; each piece has already passed the limits
    // when it is appended.
    char buf[1 << 16];
    while (size_t n = part.read(buf, sizeof buf)) out.append(buf, n);
    return out;
}

// Same loop as read(size_t), but the Part and its errors carry the name as asked, as open(name)
// does.
std::string Package::read(const std::string& name) {
    std::optional<size_t> index = locate(name);
    if (!index) fail(Kind::MissingPart, name);
    Part part = open(*index);
    part.name_ = name;
    std::string out;
    out.reserve(size_t(std::min<uint64_t>(part.declared_size(), uint64_t(16) << 20)));
    char buf[1 << 16];
    while (size_t n = part.read(buf, sizeof buf)) out.append(buf, n);
    return out;
}

Package::Part::~Part() {
    // file_ is null only in a Part that was moved from.
    if (file_) zip_fclose(static_cast<zip_file_t*>(file_));
}

Package::Part::Part(Part&& other) noexcept
    : pkg_(other.pkg_), name_(std::move(other.name_)), file_(other.file_), declared_(other.declared_),
      compressed_(other.compressed_), size_(other.size_) {
    // Leaves the moved-from Part without a file, so only one Part closes it.
    other.file_ = nullptr;
}

// Each piece counts against three limits in order: the part's own size, the package total, then
// the ratio. For example, with the default limits a part of 1000 compressed bytes is not
// ratio-checked until it passes 1 MiB, and it fails once it reaches 1,101,000 bytes, since
// 1,101,000 / 1000 = 1101 > 1100.
size_t Package::Part::read(char* buf, size_t len) {
    auto* f = static_cast<zip_file_t*>(file_);
    zip_int64_t n = zip_fread(f, buf, len);
    // A negative count means libzip could not inflate the entry.
    if (n < 0) fail(Kind::CorruptPart, name_, zip_file_strerror(f));
    const Limits& limits = pkg_->limits;
    size_ += uint64_t(n);
    if (size_ > limits.max_part_size) fail(Kind::PartTooLarge, name_, "", size_, limits.max_part_size);
    // The total lives in the shared Handle, so it grows across all Parts. Once it passes
    // max_total_size, every further read of any part fails.
    pkg_->total += uint64_t(n);
    if (pkg_->total > limits.max_total_size) fail(Kind::TotalTooLarge, "", "", pkg_->total, limits.max_total_size);
    // A compressed size of 0 counts as 1. max_ratio 0 turns the check off, and at or below
    // ratio_floor inflated bytes the check is not made.
    if (limits.max_ratio && size_ > limits.ratio_floor && size_ / std::max<uint64_t>(compressed_, 1) > limits.max_ratio)
        fail(Kind::RatioTooLarge, name_, "", size_, limits.max_ratio);
    return size_t(n);
}

namespace {

// The length of the well-formed UTF-8 sequence (no surrogates, nothing past U+10FFFF) that starts
// at `p` (0: none), of at most `left` bytes.
size_t utf8_sequence(const unsigned char* p, size_t left) {
    // Returns 1 for ASCII. A lead byte from 0x80 to 0xbf, or 0xf8 and above, matches no pattern
    // and gives 0.
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    size_t len;
    uint32_t cp, least;
    if ((b & 0xe0) == 0xc0) len = 2, cp = b & 0x1f, least = 0x80;
    else if ((b & 0xf0) == 0xe0) len = 3, cp = b & 0x0f, least = 0x800;
    else if ((b & 0xf8) == 0xf0) len = 4, cp = b & 0x07, least = 0x10000;
    else return 0;
    // A sequence cut short by the end of the input is refused, for example E2 82 with only two
    // bytes left.
    if (len > left) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (p[k] & 0x3f);
    }
    // least refuses overlong forms: C0 AF builds 0x2F, which is below 0x80, so it gives 0. ED A0
    // 80 builds 0xD800, a surrogate, and also gives 0.
    if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

// The offset of the first byte of `s` that is no part of well-formed UTF-8 (npos: none).
size_t first_non_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        uint64_t word;
        // The mask tests the top bit of each of the eight bytes, and memcpy reads them without any
        // alignment need. A word with any non-ASCII byte drops to the single-sequence check below.
        if (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        const size_t len = utf8_sequence(p + i, n - i);
        // The offset of the lead byte of the bad sequence, which load_xml reports as the error
        // offset.
        if (len == 0) return i;
        i += len;
    }
    return std::string_view::npos;
}

// Whether the NUL-terminated `s` is well-formed UTF-8.
bool is_utf8(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        // The sequence check stops at the terminating NUL, which is no continuation byte.
        const size_t len = utf8_sequence(p, 4);
        if (len == 0) return false;
        p += len;
    }
    return true;
}

// Whether every name and value of node `n` (its attributes' too) is UTF-8.
bool node_is_utf8(pugi::xml_node n) {
    // Checks only this node's own strings; load_xml calls it on each node of its walk.
    if (!is_utf8(n.name()) || !is_utf8(n.value())) return false;
    for (pugi::xml_attribute a : n.attributes())
        if (!is_utf8(a.name()) || !is_utf8(a.value())) return false;
    return true;
}

}  // namespace

// Parses in place inside the returned XmlPart, so the tree's strings point into doc->bytes. The
// bytes are moved into the XmlPart before parsing, and the XmlPart must stay alive while the tree
// is used.
std::unique_ptr<XmlPart> load_xml(std::string bytes, const std::string& part, size_t max_depth) {
    auto doc = std::make_unique<XmlPart>();
    doc->bytes = std::move(bytes);
    // The names and texts of the tree must be UTF-8 text. Bytes read as they stand are looked at
    // before the parse (which rewrites them in place); what a character reference or a conversion
    // from another encoding gives, in the tree.
    const size_t not_utf8 = first_non_utf8(doc->bytes);
    // A character reference can produce any code point, such as &#xD800;, out of ASCII bytes, so
    // its mere presence turns on the tree check below.
    const bool references = doc->bytes.find("&#") != std::string::npos;
    // parse_doctype keeps a DOCTYPE as a node, so it can be found and refused below rather than
    // skipped.
    const unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_doctype;
    pugi::xml_parse_result r =
        doc->load_buffer_inplace(doc->bytes.data(), doc->bytes.size(), flags, pugi::encoding_auto);
    if (r.status == pugi::status_out_of_memory) throw std::bad_alloc();
    // Checked before the general failure, so input without a root element gets NoElement rather
    // than NotWellFormed.
    if (r.status == pugi::status_no_document_element) fail(Kind::NoElement, part);
    if (!r) fail(Kind::NotWellFormed, part, r.description(), uint64_t(r.offset));
    // When pugixml converted from another encoding, the raw bytes were never meant to be UTF-8.
    // The pre-parse result is then set aside and the tree check takes its place, so ISO-8859-1
    // "caf\xe9" with its declaration is accepted.
    const bool converted = r.encoding != pugi::encoding_utf8;
    if (!converted && not_utf8 != std::string_view::npos)
        fail(Kind::NotWellFormed, part, "Text that is not UTF-8", uint64_t(not_utf8));
    // A document type declaration can only stand before the root element.
    for (pugi::xml_node c = doc->first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_doctype) fail(Kind::Dtd, part);
    // A document holding only comments or processing instructions has no element even when the
    // parse succeeds.
    if (!doc->document_element()) fail(Kind::NoElement, part);
    // Depth of the element tree, and its strings when references or a conversion made them,
    // walked without recursion. The nodes beside the root element reach no reader.
    pugi::xml_node n = doc->document_element();
    // The root element is depth 1, so max_depth 512 allows 512 nested elements and refuses the
    // 513th.
    size_t depth = 1;
    while (n) {
        // Only elements count against the limit; a text node one level below the deepest allowed
        // element is not refused.
        if (n.type() == pugi::node_element && depth > max_depth) fail(Kind::TooDeep, part, "", depth, max_depth);
        if ((references || converted) && !node_is_utf8(n)) {
            // offset_debug gives a negative value when it cannot place the node, and that is
            // reported as 0.
            const ptrdiff_t at = n.offset_debug();
            fail(Kind::NotWellFormed, part, "Text that is not UTF-8 (a reference to no character)",
                 at < 0 ? 0 : uint64_t(at));
        }
        // Descends first; otherwise it climbs until some ancestor has a next sibling.
        if (pugi::xml_node c = n.first_child()) {
            n = c;
            ++depth;
            continue;
        }
        while (n && !n.next_sibling()) {
            n = n.parent();
            --depth;
            // Climbing out of the root element ends the walk, so the root's siblings are never
            // visited.
            if (depth == 0) n = pugi::xml_node();
        }
        if (n) n = n.next_sibling();
    }
    return doc;
}

}  // namespace orvant::zip_package
