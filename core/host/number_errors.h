// The refusals of the host's number rules (host_rules.h): a float that has no integer, and a
// rounded value past what its type holds. They keep the standard types the host reads them as.
#pragma once

#include <stdexcept>

namespace orvant::host {

// int(nan): the host's ValueError.
struct NanToInteger : std::domain_error {
    using std::domain_error::domain_error;
};

// int(inf), or a rounded value past the int64 or double range: the host's OverflowError.
struct NumberOverflow : std::overflow_error {
    using std::overflow_error::overflow_error;
};

}  // namespace orvant::host
