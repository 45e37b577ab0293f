// How much padded pipe text the tables of one page may take, on both HTML roads.
//
// A table's pipe text is padded (each cell to its column's width) while the padded text of the
// page's tables together stays within the page's bound: kPaddingPerByte characters per byte of
// the page, at least kPaddingFloor and at most kMaxPaddedText. One long cell widens its column in
// every row, so a padded table can hold its cells many times over, and many tables each within a
// bound of their own would multiply. From the first table that would take the page past its bound
// on, the page's tables are written unpadded (every cell as it is, three dashes per column in the
// separator), whose text is in proportion to their cells; the page keeps every table, and the
// caller warns once for the page, naming the first table written so.
#pragma once

#include <cstdint>
#include <string>

#include "loader/html/utils/table_utils.h"

namespace orvant::loader::html {

inline constexpr int64_t kMaxPaddedText = int64_t(1) << 28;
inline constexpr int64_t kPaddingFloor = int64_t(16) << 20;
inline constexpr double kPaddingPerByte = 16;

class PagePadding {
public:
    // `page_bytes`: the size of the page (its markup, or the text of its tree).
    explicit PagePadding(double page_bytes);

    // The layout of the page's next table, whose padded text would take at most `padded`
    // characters; the page's padded text so far grows by it when the table is padded.
    Padding layout(double padded);
    // Whether the last table laid out is the page's first written unpadded (the one to warn of).
    bool first_unpadded() const { return first_unpadded_; }
    // The page's bound, in characters of padded text.
    double bound() const { return bound_; }
    // The warning for the page, naming its first table written unpadded.
    std::string unpadded_warning(const std::string& table) const;

private:
    double bound_;
    double used_ = 0;
    bool unpadded_ = false;
    bool first_unpadded_ = false;
};

}  // namespace orvant::loader::html
