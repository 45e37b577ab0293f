/*
 * Exercises Package and load_xml against archives that make_zip builds in memory. The tests cover
 * entry order, exact-then-caseless name lookup, each Limits cap, inflated counts that outrun the
 * declared size, non-archives, file errors carrying errno and path, and the XML refusals. kind_of
 * and xml_error turn a thrown Error into its kind or its what() text, so each case compares a
 * single value.
 */
#include "platform/zip_package/zip_package.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include "platform/zip_package/zip_test_archive.h"
#include "utils/file_utils.h"
#include "utils/test_temp_dir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace orvant::zip_package;
using orvant::zip_package::test_archive::make_zip;
using Kind = Error::Kind;

namespace {

// The kind of Error that `f` throws (fails the test when it throws none).
template <class F>
Kind kind_of(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.kind;
    }
    ADD_FAILURE() << "no error";
    return Kind::Damaged;
}

// Produces depth nested e elements; for example, nest(2) is <e><e></e></e>.
std::string nest(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
}

// Empty when the part loads; otherwise the plain message, which the cases match by substring.
std::string xml_error(const std::string& xml, size_t depth = 512) {
    try {
        load_xml(xml, "p.xml", depth);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ZipPackage, ReadsEntriesInOrder) {
    std::string data = make_zip({{"b.json", "{}"}, {"a/c.csv", "1,2\n"}});
    Package p = Package::open_memory(data);
    EXPECT_EQ(p.names(), (std::vector<std::string>{"b.json", "a/c.csv"}));
    EXPECT_EQ(p.read(1), "1,2\n");
    EXPECT_EQ(p.read("b.json"), "{}");
}

// Two entries that differ only in case each stay reachable by their exact names; the third entry
// is found only through the caseless fallback.
TEST(ZipPackage, FindsPartsIgnoringCaseButPrefersTheExactName) {
    std::string data = make_zip({{"Word/Document.xml", "upper"}, {"word/document.xml", "lower"}, {"x/Y.xml", "y"}});
    Package p = Package::open_memory(data);
    EXPECT_EQ(p.read("Word/Document.xml"), "upper");
    EXPECT_EQ(p.read("word/document.xml"), "lower");
    EXPECT_EQ(p.read("X/y.XML"), "y");
    // Caseless matching still needs the whole name, and x/y lacks the .xml.
    EXPECT_FALSE(p.has("x/y"));
    EXPECT_FALSE(p.has(""));
    EXPECT_EQ(kind_of([&] { p.read("missing.xml"); }), Kind::MissingPart);
}

TEST(ZipPackage, LimitsAreKept) {
    std::string big(1 << 20, 'x');  // deflates to about a kilobyte
    std::string data = make_zip({{"one", big}, {"two", big}});
    Limits entries;
    entries.max_entries = 1;
    EXPECT_EQ(kind_of([&] { Package::open_memory(data, entries); }), Kind::TooManyEntries);
    Limits part;
    // One byte under the 1 MiB part, so the first read fails partway through inflating.
    part.max_part_size = (1 << 20) - 1;
    Package per_part = Package::open_memory(data, part);
    EXPECT_EQ(kind_of([&] { per_part.read(0); }), Kind::PartTooLarge);
    Limits total;
    // 1.5 MiB: the first 1 MiB part fits, and the second brings the total to 2 MiB.
    total.max_total_size = (3 << 20) / 2;
    Package all = Package::open_memory(data, total);
    EXPECT_EQ(all.read(0).size(), big.size());
    EXPECT_EQ(kind_of([&] { all.read(1); }), Kind::TotalTooLarge);
    Limits ratio;
    // The 1 MiB part deflates to about a kilobyte, a ratio near 1000, which is over 100 once the
    // part passes the 64 KiB floor.
    ratio.max_ratio = 100;
    ratio.ratio_floor = 1 << 16;
    Package squeezed = Package::open_memory(data, ratio);
    EXPECT_EQ(kind_of([&] { squeezed.read(0); }), Kind::RatioTooLarge);
    // below the floor no ratio is checked
    ratio.ratio_floor = 1 << 20;
    // The part reaches exactly 1 MiB and never goes above the floor, so the ratio is never
    // checked.
    EXPECT_EQ(Package::open_memory(data, ratio).read(0), big);
}

TEST(ZipPackage, CountsWhatInflatesNotWhatTheArchiveDeclares) {
    // The central directory says the entry inflates to 1 byte; it inflates to 64 KiB.
    std::string data = make_zip({{"a", std::string(1 << 16, 'a')}});
    // Finds the central directory record and the local header by their ZIP signatures. In the ZIP
    // format the uncompressed size sits 24 bytes into the former and 22 into the latter, and both
    // are set to 1.
    size_t cd = data.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(cd, std::string::npos);
    size_t lh = data.find(std::string("PK\x03\x04", 4));
    for (size_t at : {cd + 24, lh + 22}) data.replace(at, 4, std::string("\x01\x00\x00\x00", 4));
    Limits limits;
    // Far below 64 KiB yet above the declared 1 byte, so the early check in open passes and only
    // what actually inflates can trip a limit.
    limits.max_part_size = 1000;
    Package p = Package::open_memory(data, limits);
    Error::Kind k = kind_of([&] { p.read(0); });
    // libzip either stops at the declared size (a damaged entry) or the count catches it
    EXPECT_TRUE(k == Kind::PartTooLarge || k == Kind::CorruptPart) << int(k);
}

TEST(ZipPackage, RefusesWhatIsNotAnArchive) {
    // The empty string and the bare 4-byte end-record signature are under 22 bytes and are refused
    // before libzip sees them; the 100 z bytes reach libzip, which finds no archive.
    for (std::string bad : {std::string(), std::string("PK\x05\x06", 4), std::string(100, 'z')})
        EXPECT_EQ(kind_of([&] { Package::open_memory(bad); }), Kind::NotZip);
}

TEST(ZipPackage, FileErrorsCarryErrnoAndPath) {
    const orvant::test_support::TempDir folder("zip_package_test");
    const std::string dir = folder.str();
    std::string zip = dir + "/p.zip";
    std::ofstream(zip, std::ios::binary) << make_zip({{"a", "b"}});
    EXPECT_EQ(Package::open_file(zip).read("a"), "b");
    struct Case {
        std::string path;
        int error;
    } cases[] = {{dir + "/missing.zip", ENOENT}, {dir, EISDIR}, {zip + "/inner", ENOTDIR}};
    for (const auto& c : cases) {
        try {
            Package::open_file(c.path);
            ADD_FAILURE() << c.path;
        } catch (const orvant::utils::FileError& e) {
            EXPECT_EQ(e.error, c.error) << c.path;
            EXPECT_EQ(e.path, c.path);
        }
    }
    // A readable regular file that is not an archive gives an Error, not a FileError.
    std::ofstream(dir + "/text.zip") << "plain text, no archive";
    EXPECT_EQ(kind_of([&] { Package::open_file(dir + "/text.zip"); }), Kind::NotZip);
}

TEST(ZipPackageXml, RefusesWhatAPartMayNotHold) {
    struct Case {
        const char* name;
        std::string xml;
        const char* message;
    } cases[] = {
        {"malformed", "<a><b></a>", "is not well-formed XML"},
        {"no element", "<?xml version=\"1.0\"?><!-- only -->", "holds no XML element"},
        {"dtd", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", "declares a DTD"},
        {"plain dtd", "<?xml version=\"1.0\"?>\n<!DOCTYPE a><a/>", "declares a DTD"},
        {"too deep", nest(513), "nests elements more than 512 deep"},
        {"deep enough", nest(512), ""},
        // Names and texts the tree hands on must be UTF-8 text, whatever wrote them.
        {"Latin-1 text", "<a>caf\xe9</a>", "not UTF-8"},
        {"Latin-1 attribute", "<a name=\"D\xe4ta\"/>", "not UTF-8"},
        {"Latin-1 element name", "<a><b\xe9/></a>", "not UTF-8"},
        {"cut sequence", "<a>\xe2\x82</a>", "not UTF-8"},
        {"overlong", "<a>\xc0\xaf</a>", "not UTF-8"},
        {"encoded surrogate", "<a>\xed\xa0\x80</a>", "not UTF-8"},
        {"reference to a surrogate", "<a name=\"&#xD800;\"/>", "not UTF-8"},
        {"reference past the last code point", "<a>&#1114112;</a>", "not UTF-8"},
        {"UTF-8", "<a name=\"\xc3\xa4\">\xe2\x82\xac \xf0\x9f\x94\x91 &#xe4;</a>", ""},
        {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>", ""},
        {"UTF-16", std::string("\xff\xfe<\0a\0>\0\xe9\0<\0/\0a\0>\0", 18), ""},
    };
    // A case with an empty message must load without error; every other case must throw a message
    // that contains its text.
    for (const auto& c : cases) {
        std::string err = xml_error(c.xml);
        if (*c.message) EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        else EXPECT_EQ(err, "") << c.name;
    }
}

TEST(ZipPackageXml, DepthIsCountedFromTheRootAndSiblingsDoNotAddUp) {
    std::string nested, wide = "<r>";
    for (int i = 0; i < 4; ++i) nested += "<e>";
    for (int i = 0; i < 4; ++i) nested += "</e>";
    for (int i = 0; i < 1000; ++i) wide += "<e><f/></e>";
    wide += "</r>";
    // With a limit of 4 the four nested e elements pass; with 3 the fourth is refused.
    EXPECT_EQ(xml_error(nested, 4), "");
    EXPECT_NE(xml_error(nested, 3).find("nests elements"), std::string::npos);
    // A thousand siblings, each reaching only depth 3 from r, so breadth adds nothing to depth.
    EXPECT_EQ(xml_error(wide, 3), "");
    // The single space before b is kept as a text node under parse_ws_pcdata_single, and child
    // still finds b past it.
    auto doc = load_xml("<a x=\"1\"> <b>t</b></a>", "p.xml");
    EXPECT_STREQ(doc->document_element().child("b").text().get(), "t");
}
