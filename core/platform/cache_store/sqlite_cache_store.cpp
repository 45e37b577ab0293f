#include "platform/cache_store/sqlite_cache_store.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>

namespace orvant::cache_store {

namespace {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Every error names the store's file: a damaged or foreign file is then easy to find.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw StoreError("cache store " + path + ": " + what);
}

struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const std::string& path, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
            std::string msg = sqlite3_errmsg(db);
            sqlite3_finalize(s);
            fail(path, msg);
        }
    }
    ~Statement() { sqlite3_finalize(s); }
    void text(int i, std::string_view t) {
        sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
};

void check(sqlite3* db, const std::string& path, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(path, sqlite3_errmsg(db));
}

}  // namespace

SQLiteCacheStore::SQLiteCacheStore(const std::string& path) : path_(path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open cache store " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 10000);
    try {
        // A cache can lose its last writes in a crash without harm; write-ahead logging lets
        // readers and a writer of one file work at the same time.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("CREATE TABLE IF NOT EXISTS cache (key TEXT PRIMARY KEY, value TEXT NOT NULL, expires_at REAL)");
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

SQLiteCacheStore::~SQLiteCacheStore() { close(); }

void SQLiteCacheStore::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SQLiteCacheStore::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "error";
        sqlite3_free(err);
        fail(path_, msg);
    }
}

std::optional<std::string> SQLiteCacheStore::retrieve(std::string_view key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!db_) fail(path_, "the store is closed");
    Statement q(db_, path_, "SELECT value, expires_at FROM cache WHERE key = ?1");
    q.text(1, key);
    int rc = sqlite3_step(q.s);
    check(db_, path_, rc);
    if (rc != SQLITE_ROW) return std::nullopt;
    if (sqlite3_column_type(q.s, 1) != SQLITE_NULL && sqlite3_column_double(q.s, 1) <= now_seconds()) {
        Statement d(db_, path_, "DELETE FROM cache WHERE key = ?1 AND expires_at IS NOT NULL AND expires_at <= ?2");
        d.text(1, key);
        sqlite3_bind_double(d.s, 2, now_seconds());
        check(db_, path_, sqlite3_step(d.s));
        return std::nullopt;
    }
    const unsigned char* text = sqlite3_column_text(q.s, 0);
    int n = sqlite3_column_bytes(q.s, 0);
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}

void SQLiteCacheStore::store(std::string_view key, std::string_view text, std::optional<double> ttl_seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!db_) fail(path_, "the store is closed");
    if (ttl_seconds && !(*ttl_seconds > 0)) {
        Statement d(db_, path_, "DELETE FROM cache WHERE key = ?1");
        d.text(1, key);
        check(db_, path_, sqlite3_step(d.s));
        return;
    }
    Statement q(db_, path_, "INSERT OR REPLACE INTO cache (key, value, expires_at) VALUES (?1, ?2, ?3)");
    q.text(1, key);
    q.text(2, text);
    if (ttl_seconds) sqlite3_bind_double(q.s, 3, now_seconds() + *ttl_seconds);
    else sqlite3_bind_null(q.s, 3);
    check(db_, path_, sqlite3_step(q.s));
}

int SQLiteCacheStore::purge_expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!db_) fail(path_, "the store is closed");
    Statement d(db_, path_, "DELETE FROM cache WHERE expires_at IS NOT NULL AND expires_at <= ?1");
    sqlite3_bind_double(d.s, 1, now_seconds());
    check(db_, path_, sqlite3_step(d.s));
    return sqlite3_changes(db_);
}

}  // namespace orvant::cache_store
