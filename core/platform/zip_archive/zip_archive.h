// A ZIP archive read from memory with libzip, every read bounded: the number of members, the
// bytes each member inflates to and the bytes all members inflate to together. The sizes an
// archive declares may lie, so what actually inflates is counted.
//
// Member names follow the ZIP rules as Python's zipfile applies them: UTF-8 when the entry says
// so, else code page 437 (both given as UTF-8). Failures throw ArchiveError with a clear text.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::zip_archive {

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The archive passes one of the limits below.
class ArchiveLimitError : public ArchiveError {
public:
    using ArchiveError::ArchiveError;
};

struct Limits {
    size_t max_members = 100'000;
    uint64_t max_member_bytes = uint64_t(256) << 20;  // 256 MiB
    uint64_t max_total_bytes = uint64_t(1) << 30;     // 1 GiB
};

class Archive {
public:
    // Opens the archive over `data`, which must outlive the Archive. Throws ArchiveError when the
    // data is not a ZIP archive or holds more members than allowed.
    Archive(std::string_view data, const Limits& limits = {});
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Member names in the order of the archive's central directory.
    const std::vector<std::string>& names() const { return names_; }
    // The inflated bytes of member `index`.
    std::string read(size_t index);

private:
    struct Handle;
    std::unique_ptr<Handle> zip_;
    Limits limits_;
    std::vector<std::string> names_;
    uint64_t total_ = 0;
};

}  // namespace orvant::zip_archive
