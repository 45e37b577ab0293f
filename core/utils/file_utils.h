// File helpers: folders, file paths, and whole-file JSON, CSV and text writes and reads.
//
// File system failures throw FileError carrying the errno and the path, so the binding can raise
// the host's matching OSError subclass.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "value/value.h"

namespace orvant::utils {

struct FileError : std::runtime_error {
    FileError(int error, std::string path);
    int error;
    std::string path;
};

// Creates folder_path with every missing parent when nothing exists there (a dangling symbolic
// link counts as nothing, and then fails with EEXIST); does nothing when something exists.
void create_folder(const std::string& folder_path);

// "<filename>.<file_extension>" joined to dir_path by the POSIX rule (an absolute name stands
// alone; no slash is added after an empty dir_path or one ending in a slash).
std::string create_full_path(std::string_view dir_path, std::string_view filename, std::string_view file_extension);

// The text of a file error: strerror's, except for the refusal of a file that is not regular.
const char* file_error_text(int error);

// Opens a file for reading as every loader does, before reading a byte: only a regular file is
// read. Throws FileError with open(2)'s errno (ENOENT, EACCES, ...), EISDIR for a directory, and
// EINVAL for a FIFO, socket or device, refused at once (the file is opened without waiting for a
// writer). Returns a descriptor in blocking mode; the caller closes it.
int open_regular_file(const std::string& path);
// The same check, the file closed again.
void check_regular_file(const std::string& path);

// Creates or empties the file, writes the text in one piece and closes it.
void write_text_file(const std::string& path, std::string_view text);
// The whole content of a regular file (checked as open_regular_file checks it).
std::string read_file(const std::string& path);

// The JSON text save_to_json writes (indent 4, ASCII only).
std::string elements_json(const Value& elements, const std::function<std::optional<Value>(const Opaque&)>& opaque = {});
// The CSV text save_to_csv writes: a header of the keys, one line per mapping, "," separators,
// a backslash as escape character, no row labels. Throws std::invalid_argument when `elements`
// is not a list of mappings.
std::string elements_csv(const Value& elements);

// Universal newlines of a text read in text mode: "\r\n" and "\r" become "\n".
std::string translate_newlines(std::string text);

}  // namespace orvant::utils
