/*
 * Implements SQLiteCacheStore on one table, cache(key, value, expires_at), where expires_at is an
 * absolute time in epoch seconds, or NULL for an entry that never expires. Each public method
 * holds mutex_ for its whole run. Each one except close fails with "the store is closed" once the
 * database is closed. Expired rows are removed lazily: retrieve deletes one it meets, and
 * purge_expired sweeps them all.
 */
#include "platform/cache_store/sqlite_cache_store.h"

#include <chrono>
#include <memory>

#include "platform/sqlite/sqlite_db.h"

namespace orvant::cache_store {

namespace {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Given to sqlite::Database; when called, it throws StoreError carrying the text.
void raise(const std::string& text) { throw StoreError(text); }

}  // namespace

// Every error names the store's file: a damaged or foreign file is then easy to find.
SQLiteCacheStore::SQLiteCacheStore(const std::string& path)
    : path_(path), db_(std::make_unique<sqlite::Database>(path, "cache store", "cache store " + path + ": ", &raise)) {
    db_->exec("CREATE TABLE IF NOT EXISTS cache (key TEXT PRIMARY KEY, value TEXT NOT NULL, expires_at REAL)");
}

SQLiteCacheStore::~SQLiteCacheStore() { close(); }

void SQLiteCacheStore::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    db_->close();
}

std::optional<std::string> SQLiteCacheStore::retrieve(std::string_view key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!*db_) db_->fail_text("the store is closed");
    sqlite::Statement q(*db_, "SELECT value, expires_at FROM cache WHERE key = ?1");
    if (!q.text(1, key).step()) return std::nullopt;
    // An entry counts as expired at its expiry instant: stored at 100.0 with ttl 0.05, it expires
    // at 100.05, and a read at 100.08 drops it.
    if (!q.column_is_null(1) && q.column_real(1) <= now_seconds()) {
        // The DELETE repeats the expiry test, so a row rewritten with a later expiry or none since
        // the SELECT is kept.
        sqlite::Statement d(*db_, "DELETE FROM cache WHERE key = ?1 AND expires_at IS NOT NULL AND expires_at <= ?2");
        d.text(1, key).real(2, now_seconds()).run();
        return std::nullopt;
    }
    return q.column_text(0);
}

void SQLiteCacheStore::store(std::string_view key, std::string_view text, std::optional<double> ttl_seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!*db_) db_->fail_text("the store is closed");
    // The negated comparison also sends NaN to the delete, along with zero and negative ttls.
    if (ttl_seconds && !(*ttl_seconds > 0)) {
        sqlite::Statement d(*db_, "DELETE FROM cache WHERE key = ?1");
        d.text(1, key).run();
        return;
    }
    sqlite::Statement q(*db_, "INSERT OR REPLACE INTO cache (key, value, expires_at) VALUES (?1, ?2, ?3)");
    q.text(1, key).text(2, text);
    // The ttl becomes an absolute time: 3600 stored at now 1000.0 gives expires_at 4600.0.
    if (ttl_seconds) q.real(3, now_seconds() + *ttl_seconds);
    else q.null(3);
    q.run();
}

int SQLiteCacheStore::purge_expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!*db_) db_->fail_text("the store is closed");
    sqlite::Statement d(*db_, "DELETE FROM cache WHERE expires_at IS NOT NULL AND expires_at <= ?1");
    d.real(1, now_seconds()).run();
    return static_cast<int>(db_->changes());
}

}  // namespace orvant::cache_store
