// Reader for SpreadsheetML workbooks (.xlsx, .xlsm, .xltx, .xltm) on libzip, pugixml (the small
// parts) and libxml2's streaming reader (sheets and shared strings, never held whole in memory).
//
// It reads what a table loader needs and reads it the way the common Python reader (openpyxl,
// full mode, stored formula results) does, so the values and the grid of every sheet are the
// ones Python callers know:
//   - the workbook part found through [Content_Types].xml, its sheets in workbook order with
//     their names (duplicate names get a numeric suffix, case-insensitively), the 1900 or 1904
//     date system;
//   - shared strings (plain and rich text, phonetic runs left out, "x005F_" removed) and inline
//     strings;
//   - cell types: numbers (an int unless the text holds ".", "e" or "E"), numbers under a date
//     or duration number format (date-time, time of day or duration), booleans, errors (their
//     text), formula results as stored (the formula itself is ignored), ISO dates ("d");
//   - merged ranges in stored order: every cell of a range but its top-left one takes the value
//     of the top-left cell of the first range, in stored order, that holds it (resolved by a row
//     sweep over the ranges, not a scan per cell);
//   - the sheet's grid: rows 1..max_row, columns 1..max_column over every cell the sheet holds
//     (cells in sheetData, every cell of a merged range, cells that hyperlinks and comments point
//     at); a sheet without any cell has no rows.
//
// Bad input never crashes: a file that is not a zip, a missing part, malformed XML, a part whose
// inflated size passes the cap, values that are not what their type says and grids larger than
// the cell cap raise XlsxError naming the part and what is wrong. Nothing is ever sized by a
// count or a dimension the file declares. A missing or unreadable file raises utils::FileError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::xlsx {

class XlsxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Limits {
    uint64_t max_part_size = uint64_t(1) << 30;    // inflated bytes of any one part
    uint64_t max_total_size = uint64_t(4) << 30;   // inflated bytes over every part read
    // Rows x columns of one sheet's grid: the rectangle a reader of rows materialises, however
    // few cells the sheet stores.
    uint64_t max_sheet_cells = uint64_t(1) << 24;
    uint64_t max_merge_work = uint64_t(1) << 31;   // cells covered by a sheet's merged ranges
};

// Date-times, dates and times, as the host's datetime types hold them.
struct DateTime {
    int32_t year = 1, month = 1, day = 1;
    int32_t hour = 0, minute = 0, second = 0, microsecond = 0;
};
// A duration normalised as the host does: 0 <= seconds < 86400, 0 <= microseconds < 10^6.
struct Duration {
    int64_t days = 0;
    int32_t seconds = 0;
    int32_t microseconds = 0;
};

// One cell value. Text-like values (strings, errors, integers beyond 64 bits) live in a string
// pool: `index` names an entry of the workbook's shared strings (SharedString) or of the sheet's
// own pool (String, BigInt). Date-like values live in the sheet's pools too.
struct CellValue {
    enum class Kind : uint8_t { None, SharedString, String, Int, BigInt, Float, Bool, DateTime, Date, Time, Duration };
    Kind kind = Kind::None;
    union {
        int64_t i;
        double f;
        uint32_t index;
    };
    CellValue() : i(0) {}
    bool is_none() const { return kind == Kind::None; }
};

class Workbook;

// One sheet's cells, read at once. Cheap to move; rows are produced on demand.
class Sheet {
public:
    const std::string& name() const { return name_; }
    bool is_chartsheet() const { return chartsheet_; }
    // Grid extent as the reader iterates it: 0 rows when the sheet holds no cell.
    uint32_t row_count() const { return max_row_; }
    uint32_t column_count() const { return max_row_ ? max_col_ : 0; }

    // Calls f(row_number, cells) for rows 1..row_count(), each with column_count() values, merged
    // cells already resolved to their range's top-left value. `cells` is reused between calls.
    void for_each_row(const std::function<void(uint32_t, const std::vector<CellValue>&)>& f) const;

    // The value as the host's str() writes it; "" for an absent value.
    std::string text(const CellValue& v) const;
    void append_text(std::string& out, const CellValue& v) const;

    // Pools behind CellValue::index.
    const std::string& string_at(const CellValue& v) const;
    const DateTime& datetime_at(uint32_t i) const { return datetimes_[i]; }
    const Duration& duration_at(uint32_t i) const { return durations_[i]; }

    struct StoredCell {
        uint32_t row, col;
        CellValue value;
    };
    struct Range {
        uint32_t min_row, min_col, max_row, max_col;
    };
    const std::vector<StoredCell>& cells() const { return cells_; }
    const std::vector<Range>& merged_ranges() const { return merged_; }

private:
    friend class Workbook;
    friend struct SheetParser;
    std::string name_;
    bool chartsheet_ = false;
    uint32_t max_row_ = 0, max_col_ = 0;
    std::vector<StoredCell> cells_;  // sorted by (row, col), one per position
    std::vector<Range> merged_;      // stored order
    std::vector<std::string> strings_;
    std::vector<DateTime> datetimes_;
    std::vector<Duration> durations_;
    std::shared_ptr<const std::vector<std::string>> shared_strings_;
    uint64_t merge_work_limit_ = 0;
};

class Workbook {
public:
    // Opens the package and reads the content types, the workbook part, its relationships, the
    // styles and the shared strings. Sheets are read by sheet().
    static Workbook open(const std::string& path, const Limits& limits = {});
    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    ~Workbook();

    // Sheet names in workbook order (chartsheets included).
    const std::vector<std::string>& sheet_names() const { return names_; }
    size_t sheet_count() const { return names_.size(); }
    bool date1904() const;
    const std::vector<std::string>& shared_strings() const;

    Sheet sheet(size_t i) const;

    struct Impl;  // defined by the reader only

private:
    explicit Workbook(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::vector<std::string> names_;
};

// ---------------------------------------------------------------- value rules, exposed for tests

// The host's int() and float() over a stored number text. Returns false when the text is not a
// number to the host.
bool parse_host_int(std::string_view s, int64_t& out, std::string* big);
bool parse_host_float(std::string_view s, double& out);

// Serial day numbers to date-times (1900 or 1904 system), as the common reader converts them.
// Returns false where the host raises (out of range, not finite).
enum class SerialKind { DateTime, Time };
bool serial_to_datetime(double serial, bool is_integer, bool date1904, DateTime& out, SerialKind& kind);
bool serial_to_duration(double serial, bool is_integer, int64_t integer, Duration& out);

// A cell of type "d": [YYYY-MM-DD][T][HH:MM[:SS[.fff]]][Z], else a duration PT[nH][nM][n[.fff]S].
enum class IsoKind { DateTime, Date, Time, Duration, Invalid };
IsoKind parse_iso8601(std::string_view s, DateTime& dt, Duration& d);

// Number-format classification as the common reader does it.
bool is_date_format(std::string_view fmt);
bool is_duration_format(std::string_view fmt);

std::string format_datetime(const DateTime& d);
std::string format_date(const DateTime& d);
std::string format_time(const DateTime& d);
std::string format_duration(const Duration& d);

// "B12" -> (12, 2); "$B$12" accepted. Returns false for anything else or beyond ZZZ / row 0.
bool parse_cell_ref(std::string_view ref, uint32_t& row, uint32_t& col);

}  // namespace orvant::xlsx
