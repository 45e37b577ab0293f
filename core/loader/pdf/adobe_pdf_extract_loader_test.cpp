/*
 * Checks that each cap of the result archive conversion fails as ArchiveTooLarge with the "the
 * result archive: " prefix, and that bytes that are no zip, or a zip cut short, fail as
 * BadArchive.
 */
#include "loader/pdf/adobe_pdf_extract_loader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/zip_package/zip_test_archive.h"

namespace orvant::loader::pdf {
namespace {

using zip_package::test_archive::make_zip;

// An archive past any cap fails as ArchiveTooLarge saying it is the result archive; data that is
// no archive fails as BadArchive.
TEST(AdobeResultArchive, CapsAndBrokenArchivesHaveTheirOwnErrors) {
    // The two members hold three CSV fields in all ("1,2" and "3"). Each case below sets one cap
    // under what this archive needs.
    const std::string two_members = make_zip({{"a.csv", "1,2\n"}, {"b.csv", "3\n"}});
    struct Case {
        const char* name;
        zip_package::Limits limits;
        size_t max_csv_fields;
    };
    zip_package::Limits few_entries, small_parts;
    few_entries.max_entries = 1;
    small_parts.max_part_size = 2;
    for (const Case& c : {Case{"entries", few_entries, kMaxCsvFields}, Case{"part size", small_parts, kMaxCsvFields},
                          Case{"csv fields", {}, 2}}) {
        try {
            extract_archive_to_dict(two_members, c.limits, c.max_csv_fields);
            ADD_FAILURE() << c.name << ": read past its cap";
        } catch (const ArchiveTooLarge& e) {
            EXPECT_EQ(std::string(e.what()).rfind("the result archive: ", 0), 0u) << c.name << ": " << e.what();
        }
    }
    EXPECT_THROW(extract_archive_to_dict("not a zip archive"), BadArchive);
    // Dropping the last 30 bytes removes the zip end-of-central-directory record, which is 22
    // bytes long, so the archive can no longer be read.
    EXPECT_THROW(extract_archive_to_dict(two_members.substr(0, two_members.size() - 30)), BadArchive);
    // A cap of exactly three fields equals the archive's count, so it is not passed.
    EXPECT_NO_THROW(extract_archive_to_dict(two_members, {}, 3));
}

}  // namespace
}  // namespace orvant::loader::pdf
