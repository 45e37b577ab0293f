/*
 * Tests for the XLSX reader. Each reader test builds a workbook as a zip in a temporary directory
 * with write_zip and package, opens it with Workbook::open, and reads a sheet through rows_of,
 * which turns each cell into text with Sheet::text. The value tests call the parsing and
 * formatting functions directly. Package-level faults (a missing file, a non-zip file, missing
 * relationships or a missing sheet part) throw from Workbook::open. Faults inside a part (bad XML,
 * bad values, size limits) throw only when sheet(i) reads that part, so those tests must call
 * both.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/xlsx_reader/xlsx_reader.h"
#include "utils/file_utils.h"
#include "utils/test_temp_dir.h"

namespace x = orvant::xlsx;

namespace {

// SpreadsheetML main namespace, used by sheet(), package() and the tests that write worksheet or
// shared-strings XML by hand.
const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

using orvant::test_support::TempDir;

// A fatal ASSERT in this void helper ends only the helper, so the calling test goes on with
// whatever archive was written.
void write_zip(const std::string& path, const std::map<std::string, std::string>& parts) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : parts) {
        // With freep 0, libzip reads the buffer when zip_close runs, so every string in parts must
        // stay alive until then, and it does because parts outlives the call.
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// The after text goes between sheetData and the closing tag, which is where the tests put
// mergeCells or filler.
std::string sheet(const std::string& data, const std::string& after = "") {
    return std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>" + data + "</sheetData>" + after + "</worksheet>";
}

// A one-sheet workbook (more sheets when given), with shared strings and a date style (s="1").
std::map<std::string, std::string> package(const std::vector<std::pair<std::string, std::string>>& sheets,
                                           const std::string& shared = "", bool date1904 = false) {
    // Style index 0 uses numFmtId 0 and index 1 uses numFmtId 14, so only cells with s="1" get the
    // date format. Sheets are numbered in the given order: the i-th pair becomes sheetN.xml, rIdN
    // and sheet index i. The shared-strings part and its content-type override are written only
    // when shared is non-empty.
    std::map<std::string, std::string> p;
    std::string types =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    if (!shared.empty()) {
        types += "<Override PartName=\"/xl/sharedStrings.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
        p["xl/sharedStrings.xml"] = std::string("<sst xmlns=\"") + kMain + "\">" + shared + "</sst>";
    }
    p["[Content_Types].xml"] = types + "</Types>";
    std::string wb = std::string("<workbook xmlns=\"") + kMain +
                     "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
                     (date1904 ? "<workbookPr date1904=\"true\"/>" : "") + "<sheets>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (size_t i = 0; i < sheets.size(); ++i) {
        std::string n = std::to_string(i + 1);
        wb += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet" + n + ".xml\"/>";
        p["xl/worksheets/sheet" + n + ".xml"] = sheets[i].second;
    }
    p["xl/workbook.xml"] = wb + "</sheets></workbook>";
    p["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
    p["xl/styles.xml"] = std::string("<styleSheet xmlns=\"") + kMain +
                         "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    return p;
}

// The row number passed by for_each_row is ignored. Rows left out of the XML still show up in the
// expectations below, so the vectors hold every row from the first, all of one width.
std::vector<std::vector<std::string>> rows_of(const x::Sheet& s) {
    std::vector<std::vector<std::string>> out;
    s.for_each_row([&](uint32_t, const std::vector<x::CellValue>& cells) {
        std::vector<std::string> row;
        for (const auto& c : cells) row.push_back(s.text(c));
        out.push_back(row);
    });
    return out;
}

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

// When a value does not fit in int64_t, big gets the decimal digits with the sign and leading
// zeros removed. Underscores are accepted only between digits.
TEST(XlsxValues, HostNumberTexts) {
    int64_t i = 0;
    std::string big;
    EXPECT_TRUE(x::parse_host_int(" 0007 ", i, &big));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(x::parse_host_int("1_000", i, &big));
    EXPECT_EQ(i, 1000);
    // This is accepted because a negative magnitude may be one more than INT64_MAX.
    EXPECT_TRUE(x::parse_host_int("-9223372036854775808", i, &big));
    EXPECT_EQ(i, INT64_MIN);
    // big is cleared first so the next check proves that this call wrote it.
    big.clear();
    EXPECT_TRUE(x::parse_host_int("+00123456789012345678901234567890", i, &big));
    EXPECT_EQ(big, "123456789012345678901234567890");
    for (const char* bad : {"", "-", "1_", "_1", "1__0", "1.0", "abc", "0x10"}) EXPECT_FALSE(x::parse_host_int(bad, i, &big)) << bad;

    struct Case {
        const char* text;
        double value;
    } floats[] = {{"0.1", 0.1}, {"1e16", 1e16}, {"1_0.5", 10.5}, {".5", 0.5}, {"5.", 5.0}, {"-0.0", -0.0},
                  {"1.5E+20", 1.5e20}, {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL}, {"1e-400", 0.0}, {" 2.5\n", 2.5}};
    for (const auto& c : floats) {
        double v = 0;
        ASSERT_TRUE(x::parse_host_float(c.text, v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked separately. "1e-400"
        // underflows to +0.0 and "1e400" overflows to infinity, not failure.
        EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
    }
    double v;
    // NaN never compares equal, so isnan checks the result instead of EXPECT_EQ.
    EXPECT_TRUE(x::parse_host_float("nan", v));
    EXPECT_TRUE(std::isnan(v));
    for (const char* bad : {"", ".", "e5", "1e", "1.2.3", "1,5", "0x1p3", "1_.5"}) EXPECT_FALSE(x::parse_host_float(bad, v)) << bad;
}

TEST(XlsxValues, SerialNumbersAsTheHostConvertsThem) {
    struct Case {
        double serial;
        bool integer;
        bool mac;
        const char* text;
    } cases[] = {
        {45000, true, false, "2023-03-15 00:00:00"},     {45000.5, false, false, "2023-03-15 12:00:00"},
        {0.5, false, false, "12:00:00"},                 {0, true, false, "00:00:00"},
        {59, true, false, "1900-02-28 00:00:00"},        {60, true, false, "1900-02-28 00:00:00"},
        {61, true, false, "1900-03-01 00:00:00"},        {-1.5, false, false, "1899-12-28 12:00:00"},
        {45000.123456789, false, false, "2023-03-15 02:57:46.667000"},
        {2958465.99999, false, false, "9999-12-31 23:59:59.136000"},
        {0.99999999, false, false, "23:59:59.999000"},   {1.0000000001, false, false, "1900-01-01 00:00:00"},
        {36526.999999, false, false, "2000-01-01 23:59:59.914000"},
        {45000, true, true, "2027-03-16 00:00:00"},      {1.5, false, true, "1904-01-02 12:00:00"},
    };
    for (const auto& c : cases) {
        x::DateTime d;
        x::SerialKind k;
        ASSERT_TRUE(x::serial_to_datetime(c.serial, c.integer, c.mac, d, k)) << c.serial;
        EXPECT_EQ(k == x::SerialKind::Time ? x::format_time(d) : x::format_datetime(d), c.text) << c.serial;
    }
    x::DateTime d;
    x::SerialKind k;
    // The first two values fall past the last or before the first date ordinal. NaN and infinity
    // are rejected before any conversion.
    for (double out_of_range : {2958466.0, -693594.0, 1e300, double(NAN), double(HUGE_VAL)})
        EXPECT_FALSE(x::serial_to_datetime(out_of_range, false, false, d, k)) << out_of_range;

    struct Span {
        double serial;
        const char* text;
    } spans[] = {{1.25, "1 day, 6:00:00"},          {-1.75, "-2 days, 6:00:00"}, {1e-07, "0:00:00.009000"},
                 {1e-09, "0:00:00"},                {0.1234567, "2:57:46.659000"}, {-0.5, "-1 day, 12:00:00"},
                 {1000000.000001, "1000000 days, 0:00:00.086000"}};
    // -1.75 days normalises to -2 days plus 6 hours, keeping seconds non-negative. 1e-07 days is
    // 8640 µs, rounded to 9 ms. 1e-09 days is 86 µs, which rounds to 0 ms.
    for (const auto& s : spans) {
        x::Duration td;
        ASSERT_TRUE(x::serial_to_duration(s.serial, false, 0, td)) << s.serial;
        EXPECT_EQ(x::format_duration(td), s.text) << s.serial;
    }
    x::Duration td;
    // With is_integer set, only the integer argument counts, and it must lie within ±999999999
    // days.
    ASSERT_TRUE(x::serial_to_duration(3, true, 3, td));
    EXPECT_EQ(x::format_duration(td), "3 days, 0:00:00");
    EXPECT_FALSE(x::serial_to_duration(0, true, 1000000000, td));
}

// Quoted literals and bracketed sections other than elapsed units are dropped before the scan. A
// backslash escapes the next letter. The scan starts at the second kept character, so the lone "d"
// reads as not a date.
TEST(XlsxValues, DateFormatsAndReferences) {
    for (const char* f : {"yyyy-mm-dd", "d-mmm-yy", "h:mm AM/PM", "[h]:mm:ss", "[$-409]d-mmm-yyyy;@", "mmss.0", "0 \"x\" d"})
        EXPECT_TRUE(x::is_date_format(f)) << f;
    for (const char* f : {"General", "0.00", "0.00\" days\"", "[Red]0.00", "#,##0;[Red]-#,##0 \"d\"", "\\d0", "d"})
        EXPECT_FALSE(x::is_date_format(f)) << f;
    EXPECT_TRUE(x::is_duration_format("[h]:mm:ss"));
    EXPECT_TRUE(x::is_duration_format("[MM]:ss"));
    EXPECT_FALSE(x::is_duration_format("h:mm:ss"));

    uint32_t r, c;
    // AB is 1*26 + 2 = 28. The letters are capped at three, so zzz (26*676 + 26*26 + 26 = 18278)
    // is accepted and AAAA1 is not.
    ASSERT_TRUE(x::parse_cell_ref("$AB$12", r, c));
    EXPECT_EQ(r, 12u);
    EXPECT_EQ(c, 28u);
    ASSERT_TRUE(x::parse_cell_ref("zzz1048576", r, c));
    EXPECT_EQ(c, 18278u);
    for (const char* bad : {"A0", "A1048577", "AAAA1", "1A", "A", "A1B"}) EXPECT_FALSE(x::parse_cell_ref(bad, r, c)) << bad;
}

// B2's boolean and B4's formula give way to what the merge and the missing value dictate. A1:B3
// copies A1's shared string into every cell of the range, including row 3, which has no XML row.
// "3" and "3.0" keep the integer and float texts apart. The error text #N/A passes through
// unchanged. The inline runs are joined.
TEST(XlsxReader, ReadsSheetsValuesAndMergedRanges) {
    TempDir dir("xlsx_reader_test");
    std::string path = dir.file("book.xlsx");
    std::string s1 = sheet(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\"><v>3</v></c><c r=\"D1\"><v>3.0</v></c></row>"
        "<row r=\"2\"><c r=\"B2\" t=\"b\"><v>0</v></c><c r=\"C2\" s=\"1\"><v>45000</v></c>"
        "<c r=\"D2\" t=\"e\"><v>#N/A</v></c></row>"
        "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
        "<c r=\"B4\"><f>A1</f></c></row>",
        "<mergeCells><mergeCell ref=\"A1:B3\"/></mergeCells>");
    std::string s2 = sheet("");
    write_zip(path, package({{"First", s1}, {"Second", s2}}, "<si><t>head</t></si>"));

    auto wb = x::Workbook::open(path);
    ASSERT_EQ(wb.sheet_names(), (std::vector<std::string>{"First", "Second"}));
    auto first = wb.sheet(0);
    EXPECT_EQ(rows_of(first), (Rows{{"head", "head", "3", "3.0"},
                                    {"head", "head", "2023-03-15 00:00:00", "#N/A"},
                                    {"head", "head", "", ""},
                                    {"inline", "", "", ""}}));
    auto second = wb.sheet(1);
    // A sheet with no cells reports zero rows and yields nothing.
    EXPECT_EQ(second.row_count(), 0u);
    EXPECT_TRUE(rows_of(second).empty());
}

TEST(XlsxReader, OverlappingRangesTakeTheFirstRangeInStoredOrder) {
    TempDir dir("xlsx_reader_test");
    std::string path = dir.file("overlap.xlsx");
    // B2:C3 first: B2 is its top-left but also a non-top-left cell of A1:B2, so it reads as empty,
    // and so do the cells of B2:C3 that take their value from it.
    std::string s = sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"B2\"><v>2</v></c></row>",
                          "<mergeCells><mergeCell ref=\"B2:C3\"/><mergeCell ref=\"A1:B2\"/></mergeCells>");
    write_zip(path, package({{"S", s}}));
    auto wb = x::Workbook::open(path);
    // B1 and A2 take A1's value through A1:B2. Column C and row 3 exist only because B2:C3 reaches
    // them.
    EXPECT_EQ(rows_of(wb.sheet(0)), (Rows{{"1", "1", ""}, {"1", "", ""}, {"", "", ""}}));
}

// Neither the dimension element, the row spans nor the shared-string counts may size anything. The
// grid comes from the only real cell, B2, which gives 2 rows and 2 columns.
TEST(XlsxReader, DeclaredDimensionsAndCountsAllocateNothing) {
    TempDir dir("xlsx_reader_test");
    std::string path = dir.file("sparse.xlsx");
    std::string s = std::string("<worksheet xmlns=\"") + kMain +
                    "\"><dimension ref=\"A1:XFD1048576\"/><sheetData><row r=\"2\" spans=\"1:16384\">"
                    "<c r=\"B2\"><v>1</v></c></row></sheetData></worksheet>";
    auto p = package({{"S", s}});
    p["xl/sharedStrings.xml"] = std::string("<sst xmlns=\"") + kMain + "\" count=\"4000000000\" uniqueCount=\"4000000000\"/>";
    write_zip(path, p);
    auto wb = x::Workbook::open(path);
    auto sh = wb.sheet(0);
    EXPECT_EQ(sh.row_count(), 2u);
    EXPECT_EQ(sh.column_count(), 2u);
}

// The 4 MiB of filler sits in the sheet part itself. Workbook::open succeeds, and the part-size
// cap throws only once sheet(0) reads that part.
TEST(XlsxReader, LimitsStopBombsAndHugeGrids) {
    TempDir dir("xlsx_reader_test");
    std::string bomb = dir.file("bomb.xlsx");
    std::string filler(4 << 20, ' ');
    write_zip(bomb, package({{"S", sheet("", filler)}}));
    x::Limits small;
    small.max_part_size = 1 << 20;
    auto wb = x::Workbook::open(bomb, small);
    EXPECT_THROW(wb.sheet(0), x::XlsxError);
    // The same part with its sizes in the zip headers understated: the cap holds while inflating.
    {
        std::ifstream in(bomb, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = "xl/worksheets/sheet1.xml";
        // For each header with the given signature and a matching file name, the uncompressed size
        // field is overwritten with 100. The offsets follow the zip format's local and central
        // directory headers.
        auto patch = [&](const std::string& sig, size_t name_len_at, size_t name_at, size_t size_at) {
            for (size_t p = bytes.find(sig); p != std::string::npos; p = bytes.find(sig, p + 4)) {
                size_t len = uint8_t(bytes[p + name_len_at]) | (uint8_t(bytes[p + name_len_at + 1]) << 8);
                if (bytes.compare(p + name_at, len, name) != 0) continue;
                bytes[p + size_at] = 100;
                bytes[p + size_at + 1] = bytes[p + size_at + 2] = bytes[p + size_at + 3] = 0;
            }
        };
        patch(std::string("PK\x03\x04", 4), 26, 30, 22);
        patch(std::string("PK\x01\x02", 4), 28, 46, 24);
        std::ofstream(dir.file("liar.xlsx"), std::ios::binary) << bytes;
        auto liar = x::Workbook::open(dir.file("liar.xlsx"), small);
        EXPECT_THROW(liar.sheet(0), x::XlsxError);
    }
    // A 2 MiB total cap alone also stops the same 4 MiB part.
    x::Limits total;
    total.max_total_size = 2 << 20;
    auto wb2 = x::Workbook::open(bomb, total);
    EXPECT_THROW(wb2.sheet(0), x::XlsxError);

    // XFD is 24*676 + 6*26 + 4 = 16384 columns, so this merge covers the whole grid. The default
    // limits must refuse it with a message naming its size.
    std::string far = dir.file("far.xlsx");
    write_zip(far, package({{"S", sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>",
                                        "<mergeCells><mergeCell ref=\"A1:XFD1048576\"/></mergeCells>")}}));
    try {
        x::Workbook::open(far).sheet(0);
        FAIL() << "no error";
    } catch (const x::XlsxError& e) {
        EXPECT_NE(std::string(e.what()).find("1048576 rows by 16384 columns"), std::string::npos) << e.what();
    }
}

TEST(XlsxReader, BadInputRaisesClearErrors) {
    TempDir dir("xlsx_reader_test");
    // A missing file throws the file layer's FileError carrying ENOENT, not XlsxError.
    try {
        x::Workbook::open(dir.file("missing.xlsx"));
        FAIL() << "no error";
    } catch (const orvant::utils::FileError& e) {
        EXPECT_EQ(e.error, ENOENT);
    }
    {
        std::ofstream(dir.file("text.xlsx")) << "a,b\n1,2\n";
        EXPECT_THROW(x::Workbook::open(dir.file("text.xlsx")), x::XlsxError);
    }
    // The "index" case refers to shared string 3 in a workbook with no shared strings. The "merge"
    // case gives its corners in reverse order.
    struct Case {
        const char* name;
        std::string sheet_xml;
        const char* message_part;
    } cases[] = {
        {"malformed", "<worksheet xmlns=\"" + std::string(kMain) + "\"><sheetData><row>", "malformed XML"},
        {"number", sheet("<row r=\"1\"><c r=\"A1\"><v>1x</v></c></row>"), "not a number"},
        {"index", sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>"), "shared string"},
        {"ref", sheet("<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>"), "invalid cell reference"},
        {"merge", sheet("", "<mergeCells><mergeCell ref=\"B2:A1\"/></mergeCells>"), "invalid merged range"},
        {"date", sheet("<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2024-13-01</v></c></row>"), "invalid date"},
    };
    for (const auto& c : cases) {
        std::string path = dir.file(std::string(c.name) + ".xlsx");
        write_zip(path, package({{"S", c.sheet_xml}}));
        try {
            x::Workbook::open(path).sheet(0);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const x::XlsxError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // A workbook part without its relationships, and a sheet whose part is gone.
    auto p = package({{"S", sheet("")}});
    p.erase("xl/_rels/workbook.xml.rels");
    write_zip(dir.file("norels.xlsx"), p);
    EXPECT_THROW(x::Workbook::open(dir.file("norels.xlsx")), x::XlsxError);
    p = package({{"S", sheet("")}});
    p.erase("xl/worksheets/sheet1.xml");
    write_zip(dir.file("nosheet.xlsx"), p);
    EXPECT_THROW(x::Workbook::open(dir.file("nosheet.xlsx")), x::XlsxError);
}

// Serial 45000 gives 2027-03-16 here, against 2023-03-15 in the 1900 system. The ISO date keeps
// its half second as 500000 µs, and the ISO duration becomes a timedelta text.
TEST(XlsxReader, Date1904AndIsoDates) {
    TempDir dir("xlsx_reader_test");
    std::string path = dir.file("mac.xlsx");
    write_zip(path, package({{"S", sheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45000</v></c>"
                                         "<c r=\"B1\" t=\"d\"><v>2024-03-01T10:20:30.5</v></c>"
                                         "<c r=\"C1\" t=\"d\"><v>PT5H30M2.25S</v></c></row>")}},
                            "", true));
    auto wb = x::Workbook::open(path);
    EXPECT_TRUE(wb.date1904());
    EXPECT_EQ(rows_of(wb.sheet(0)), (Rows{{"2027-03-16 00:00:00", "2024-03-01 10:20:30.500000", "5:30:02.250000"}}));
}

// The text in UTF-16LE (with its byte order mark), then half of a surrogate pair.
std::string utf16le_with_lone_surrogate(const std::string& ascii) {
    // Each ASCII byte followed by a zero byte is its UTF-16LE code unit, so this holds only for
    // ASCII input.
    std::string out = "\xff\xfe";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out + std::string("\x00\xd8\x41\x00", 4);
}

// The expected values fix the text rules. White space alone is kept. Text stops at the first child
// element. The first value element decides even when it is empty. Plain text of an inline string
// comes before its runs, each run gives only its first t, and phonetic rPh text is left out.
TEST(XlsxReader, SheetXmlIsReadAsAStream) {
    TempDir dir("xlsx_reader_test");
    struct Case {
        const char* name;
        std::string cells;
        std::string expected;
    } cases[] = {
        {"white space alone", "<c r=\"A1\" t=\"str\"><v> </v></c>", " "},
        {"white space before an element", "<c r=\"A1\" t=\"inlineStr\"><is><t> <x/></t></is></c>", ""},
        {"text before an element", "<c r=\"A1\" t=\"str\"><v>a<x/>b</v></c>", "a"},
        {"cdata", "<c r=\"A1\" t=\"str\"><v><![CDATA[a<b]]></v></c>", "a<b"},
        {"references", "<c r=\"A1\" t=\"str\"><v>a&amp;b&#233;</v></c>", "a&b\xc3\xa9"},
        {"the first value decides", "<c r=\"A1\"><v></v><v>5</v></c>", ""},
        {"runs after the plain text", "<c r=\"A1\" t=\"inlineStr\"><is><r><t>1</t><t>x</t></r><t>p</t>"
                                      "<rPh><t>no</t></rPh><r><t>2</t></r></is></c>", "p12"},
        {"a formula is skipped", "<c r=\"A1\"><f>1+1</f><v>2</v></c>", "2"},
        {"white space between elements", "<c r=\"A1\">\n  <v>7</v>\n</c>", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one path, which write_zip truncates first.
        std::string path = dir.file("stream.xlsx");
        write_zip(path, package({{"S", sheet("<row r=\"1\">" + c.cells + "</row>")}}));
        EXPECT_EQ(rows_of(x::Workbook::open(path).sheet(0)), (Rows{{c.expected}}));
    }
    struct Bad {
        const char* name;
        std::string xml;
        const char* message_part;
    } bad[] = {
        {"dtd", "<!DOCTYPE worksheet [<!ENTITY e \"x\">]>" + sheet(""), "may not declare a DTD"},
        {"undefined entity", sheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&e;</v></c></row>"), "malformed XML"},
        {"cut short", sheet("<row r=\"1\">").substr(0, 60), "malformed XML"},
        {"a lone surrogate in UTF-16", utf16le_with_lone_surrogate(sheet("<row r=\"1\">")), "input conversion failed"},
        {"not UTF-8", sheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xff\xfe</v></c></row>"), "malformed XML"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        std::string path = dir.file("bad.xlsx");
        write_zip(path, package({{"S", b.xml}}));
        // stderr is captured so the final check can show that parser messages surface only through
        // the thrown XlsxError.
        testing::internal::CaptureStderr();
        try {
            x::Workbook::open(path).sheet(0);
            ADD_FAILURE() << "no error";
        } catch (const x::XlsxError& e) {
            EXPECT_NE(std::string(e.what()).find(b.message_part), std::string::npos) << e.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the parser's complaints are not printed
    }
}
