// A result cache in an embedded SQLite database (a file, or ":memory:"): JSON texts under keys,
// each with an optional expiry time. Safe to share between threads; a file may be shared between
// processes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvant::sqlite {
class Database;
}

namespace orvant::cache_store {

struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SQLiteCacheStore {
public:
    // Opens (creating when missing) the database at `path`; ":memory:" keeps it in this object.
    explicit SQLiteCacheStore(const std::string& path);
    ~SQLiteCacheStore();
    SQLiteCacheStore(const SQLiteCacheStore&) = delete;
    SQLiteCacheStore& operator=(const SQLiteCacheStore&) = delete;

    // The text stored under key, unless it is missing or has expired (an expired entry is
    // removed).
    std::optional<std::string> retrieve(std::string_view key);
    // Keeps text under key, replacing what was there. ttl_seconds: how long it stays readable;
    // none keeps it until replaced; zero or less stores nothing and drops the old entry.
    void store(std::string_view key, std::string_view text, std::optional<double> ttl_seconds);
    // Removes every expired entry; returns how many.
    int purge_expired();
    void close();

private:
    std::string path_;
    std::unique_ptr<sqlite::Database> db_;
    std::mutex mutex_;
};

}  // namespace orvant::cache_store
