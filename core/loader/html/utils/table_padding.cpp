/*
 * A page's padding budget: layout charges each padded table against the bound until one would pass
 * it, and from then on every table is unpadded.
 */
#include "loader/html/utils/table_padding.h"

#include <algorithm>

namespace orvant::loader::html {

PagePadding::PagePadding(double page_bytes)
    : bound_(std::min(static_cast<double>(kMaxPaddedText),
                      std::max(static_cast<double>(kPaddingFloor), kPaddingPerByte * std::max(page_bytes, 0.0)))) {}

Padding PagePadding::layout(double padded) {
    // Reset on each call, so first_unpadded() is true only right after the call that switched the
    // page.
    first_unpadded_ = false;
    if (!unpadded_ && used_ + padded <= bound_) {
        used_ += padded;
        return Padding::Widths;
    }
    first_unpadded_ = !unpadded_;
    unpadded_ = true;
    return Padding::None;
}

std::string PagePadding::unpadded_warning(const std::string& table) const {
    return "Wrote " + table + " without padding, and every table of the page after it: padded, the page's tables " +
           "would take more than " + std::to_string(static_cast<int64_t>(bound_)) + " characters";
}

}  // namespace orvant::loader::html
