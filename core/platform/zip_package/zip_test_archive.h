// Test helper: zip archives written by libzip into memory, for the tests of the readers of
// zip-based data.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace orvant::zip_package::test_archive {

// A ZIP archive of the members, deflated (or compressed with `method`), written by libzip into memory.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members, int method = ZIP_CM_DEFAULT) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    for (const auto& [name, data] : members) {
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(z, zip_uint64_t(i), method, 9);
    }
    zip_close(z);
    zip_source_open(out);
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

}  // namespace orvant::zip_package::test_archive
