/*
 * Checks Archive against archives that libzip itself writes into memory: member order and content,
 * each of the three limits in Limits, and input that is not a ZIP archive.
 */
#include "platform/zip_archive/zip_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

using namespace orvant::zip_archive;

namespace {

// A ZIP archive of the members, deflated, written by libzip into memory.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Keeping the source stops zip_close from freeing the buffer, so the written bytes can be read
    // back from it below.
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    for (const auto& [name, data] : members) {
        // The member bytes are not copied; they must stay alive until zip_close writes them, which
        // the caller's vector ensures.
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
    zip_source_open(out);
    // Seeking to the end and asking for the position gives the archive's length, which sizes the
    // string.
    zip_source_seek(out, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    std::string bytes(size_t(size), '\0');
    zip_source_read(out, bytes.data(), zip_uint64_t(size));
    zip_source_close(out);
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace

TEST(ZipArchive, ReadsMembersInOrder) {
    std::string data = make_zip({{"b.json", "{}"}, {"a/c.csv", "1,2\n"}});
    Archive a(data);
    EXPECT_EQ(a.names(), (std::vector<std::string>{"b.json", "a/c.csv"}));
    EXPECT_EQ(a.read(1), "1,2\n");
}

TEST(ZipArchive, LimitsAreKept) {
    std::string big(1 << 20, 'x');  // deflates to a few kilobytes
    std::string data = make_zip({{"one", big}, {"two", big}});
    // Two members are more than max_members 1, so the constructor throws.
    EXPECT_THROW(Archive(data, Limits{1, 1u << 30, 1u << 30}), ArchiveLimitError);  // members
    // A per-member cap of 1 MiB minus one byte is one byte short of each 1 MiB member, so read(0)
    // throws.
    Archive per_member(data, Limits{10, (1 << 20) - 1, 1u << 30});
    EXPECT_THROW(per_member.read(0), ArchiveLimitError);
    // The total cap is 1.5 MiB: read(0) inflates 1 MiB and succeeds, while read(1) would bring the
    // total to 2 MiB and throws.
    Archive total(data, Limits{10, 1 << 20, (3 << 20) / 2});
    EXPECT_EQ(total.read(0).size(), big.size());
    EXPECT_THROW(total.read(1), ArchiveLimitError);
}

TEST(ZipArchive, RefusesWhatIsNotAnArchive) {
    // The empty string and the 4-byte string are below the 22-byte minimum; the 100 bytes of 'z'
    // reach libzip, which refuses them.
    for (std::string bad : {std::string(), std::string("PK\x05\x06", 4), std::string(100, 'z')})
        EXPECT_THROW(Archive{bad}, ArchiveError);
}
