/*
 * Opens a ZIP archive held in memory through libzip, read-only, and reads each member whole while
 * enforcing the caps in Limits. The constructor checks the data and the member count and copies
 * every member name into names_, so names() never calls libzip. read() then stats and inflates one
 * member at a time through the Handle's zip_t. total_ counts inflated bytes over every read() of
 * one Archive, rereads included.
 */
#include "platform/zip_archive/zip_archive.h"

#include <zip.h>

#include <algorithm>

namespace orvant::zip_archive {

// Owns the zip_t. zip_discard closes it without writing anything back, and it also runs when a
// constructor throws after zip is set.
struct Archive::Handle {
    zip_t* zip = nullptr;
    ~Handle() {
        if (zip) zip_discard(zip);
    }
};

namespace {

std::string error_text(zip_error_t* e) { return zip_error_strerror(e); }

}  // namespace

Archive::Archive(std::string_view data, const Limits& limits) : zip_(std::make_unique<Handle>()), limits_(limits) {
    // The end-of-directory record alone takes 22 bytes; libzip would take less for an empty archive.
    if (data.size() < 22) throw ArchiveError("the data is not a ZIP archive");
    zip_error_t error;
    zip_error_init(&error);
    // The source reads `data` in place and, with freep 0, never frees it, which is why the data
    // must outlive the Archive.
    zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (!src) {
        zip_error_fini(&error);
        throw ArchiveError("cannot read the archive from memory");
    }
    zip_->zip = zip_open_from_source(src, ZIP_RDONLY, &error);
    // On failure the archive has not taken the source, so it is freed here; the code and text are
    // read before zip_error_fini releases the error.
    if (!zip_->zip) {
        int code = zip_error_code_zip(&error);
        std::string what = error_text(&error);
        zip_source_free(src);
        zip_error_fini(&error);
        if (code == ZIP_ER_NOZIP) throw ArchiveError("the data is not a ZIP archive");
        throw ArchiveError("the ZIP archive is damaged: " + what);
    }
    zip_error_fini(&error);
    // A count of zero passes, so an archive with no members opens with an empty names_.
    zip_int64_t n = zip_get_num_entries(zip_->zip, 0);
    if (n < 0) throw ArchiveError("the ZIP archive is damaged: no member list");
    if (uint64_t(n) > limits_.max_members)
        throw ArchiveLimitError("the ZIP archive has " + std::to_string(n) + " members, more than the limit of " +
                           std::to_string(limits_.max_members));
    names_.reserve(size_t(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        // Index i here is the same index that read() passes to libzip, so names_[i] names member
        // i.
        const char* name = zip_get_name(zip_->zip, zip_uint64_t(i), ZIP_FL_ENC_STRICT);
        if (!name) throw ArchiveError("the ZIP archive is damaged: member " + std::to_string(i) + " has no name");
        names_.emplace_back(name);
    }
}

Archive::~Archive() = default;

std::string Archive::read(size_t index) {
    // at() throws std::out_of_range for an index past the members, before libzip is touched.
    const std::string& name = names_.at(index);
    auto too_large = [&](const char* what, uint64_t limit) {
        return ArchiveLimitError("member " + name + " " + what + " the limit of " + std::to_string(limit) + " bytes");
    };
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_->zip, index, 0, &st) != 0)
        throw ArchiveError("cannot read member " + name + ": " + zip_strerror(zip_->zip));
    // The declared size can refuse a member before any inflating; because that size may lie, the
    // loop below also counts the real bytes.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits_.max_member_bytes) throw too_large("inflates beyond", limits_.max_member_bytes);
    zip_file_t* f = zip_fopen_index(zip_->zip, index, 0);
    if (!f) throw ArchiveError("cannot read member " + name + ": " + zip_strerror(zip_->zip));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
    std::string out;
    // The reserve is capped at 16 MiB so that a false declared size cannot force a large
    // allocation up front.
    if (st.valid & ZIP_STAT_SIZE) out.reserve(size_t(std::min<uint64_t>(st.size, uint64_t(1) << 24)));
    char buf[1 << 16];
    for (;;) {
        zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) throw ArchiveError("member " + name + " is damaged: " + zip_file_strerror(f));
        if (n == 0) break;
        // Both checks run before the append, so out never holds more than max_member_bytes. total_
        // is raised before it is tested, so once it passes the limit every later read that yields
        // any byte also throws. With a 1.5 MiB total limit, a first 1 MiB member reads and the
        // second throws partway through.
        if (out.size() + uint64_t(n) > limits_.max_member_bytes) throw too_large("inflates beyond", limits_.max_member_bytes);
        total_ += uint64_t(n);
        if (total_ > limits_.max_total_bytes)
            throw ArchiveLimitError("the ZIP archive inflates beyond the limit of " + std::to_string(limits_.max_total_bytes) +
                               " bytes");
        out.append(buf, size_t(n));
    }
    return out;
}

}  // namespace orvant::zip_archive
