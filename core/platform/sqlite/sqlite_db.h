// What the SQLite stores share: one database handle and one prepared statement, each closing what
// it holds, and every failure raised as the owning store's own error with SQLite's message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvant::sqlite {

// Throws the owning store's error with `text`; never returns.
using Raise = void (*)(const std::string& text);

class Database {
public:
    // Opens (creating) the database file `path` for reading and writing from several threads,
    // with a busy timeout and write-ahead logging. A file that cannot be opened raises
    // "cannot open <label> <path>: <reason>"; later failures raise `error_prefix` followed by what
    // failed and SQLite's message.
    Database(const std::string& path, const std::string& label, std::string error_prefix, Raise raise);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    void close();

    // Runs SQL text (any number of statements) that returns no rows.
    void exec(const char* sql);
    // Rows changed by the last write.
    int64_t changes() const;

    // Raises error_prefix, then "<what>: " when `what` is given, then SQLite's last message.
    [[noreturn]] void fail(const std::string& what = {}) const;
    // Raises error_prefix followed by `text`.
    [[noreturn]] void fail_text(const std::string& text) const;

private:
    sqlite3* db_ = nullptr;
    std::string prefix_;
    Raise raise_;
};

// A prepared statement. Bound texts and blobs are not copied: they must stay alive until the
// statement has run. After run() and after step() has returned false, the statement is reset and
// its bindings cleared, ready for the next use.
class Statement {
public:
    // `persistent`: kept for the life of the store.
    Statement(Database& db, const char* sql, bool persistent = false);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& text(int i, std::string_view t);
    Statement& text_or_null(int i, std::string_view t);  // null for an empty text
    Statement& real(int i, double v);
    Statement& null(int i);
    Statement& blob_or_null(int i, const std::vector<float>& v);  // null for no values

    // Runs a statement that returns no rows ("write failed" when it fails).
    void run();
    // The next row: true while there is one ("read failed" when it fails).
    bool step();

    bool column_is_null(int i) const;
    double column_real(int i) const;
    std::string column_text(int i) const;
    std::vector<float> column_floats(int i) const;

private:
    void reset();
    Database& db_;
    sqlite3_stmt* s_ = nullptr;
};

}  // namespace orvant::sqlite
