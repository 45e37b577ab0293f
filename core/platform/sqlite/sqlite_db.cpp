#include "platform/sqlite/sqlite_db.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <exception>

#include "utils/fork_safety.h"

namespace orvant::sqlite {

namespace {

// SQLite's process-wide locks, held across forks once the core has opened a database: every
// connection takes them (the allocator's count at each allocation, the file system's table of open
// files at each open and close), whichever thread it runs on. In the order SQLite nests them, outer
// ones first: opening a shared cache, the shared page cache, the file systems' own, the random
// number source, the list of file systems, page memory, the allocator. The application's three are
// not SQLite's to take.
constexpr int kProcessLocks[] = {SQLITE_MUTEX_STATIC_OPEN, SQLITE_MUTEX_STATIC_LRU,  SQLITE_MUTEX_STATIC_VFS1,
                                 SQLITE_MUTEX_STATIC_VFS2, SQLITE_MUTEX_STATIC_VFS3, SQLITE_MUTEX_STATIC_PRNG,
                                 SQLITE_MUTEX_STATIC_MAIN, SQLITE_MUTEX_STATIC_PMEM, SQLITE_MUTEX_STATIC_MEM};
constexpr size_t kLocks = sizeof kProcessLocks / sizeof kProcessLocks[0];

// Set once SQLite is initialised by a database the core opened (a fork before that leaves SQLite alone).
std::atomic<bool> opened{false};
sqlite3_mutex* held[kLocks] = {};  // taken before the fork, by the forking thread

void hold_process_locks() {
    if (!opened.load(std::memory_order_acquire)) return;
    for (size_t i = 0; i < kLocks; ++i) {
        held[i] = sqlite3_mutex_alloc(kProcessLocks[i]);
        sqlite3_mutex_enter(held[i]);
    }
}

void let_go_process_locks() {
    for (size_t i = kLocks; i-- > 0;) {
        sqlite3_mutex_leave(held[i]);
        held[i] = nullptr;
    }
}

const bool held_across_fork = utils::hold_across_fork(&hold_process_locks, &let_go_process_locks, &let_go_process_locks);

}  // namespace

Database::Database(const std::string& path, const std::string& label, std::string error_prefix, Raise raise)
    : prefix_(std::move(error_prefix)), raise_(raise) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        raise_("cannot open " + label + " " + path + ": " + msg);
        std::terminate();  // a Raise never returns
    }
    opened.store(true, std::memory_order_release);
    sqlite3_busy_timeout(db_, 10000);
    try {
        // Write-ahead logging lets readers and a writer of one file work at the same time; a store
        // may lose its last writes in a crash, never its consistency.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
    } catch (...) {
        close();
        throw;
    }
}

Database::~Database() { close(); }

void Database::close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Database::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "error";
        sqlite3_free(err);
        fail_text(msg);
    }
}

int64_t Database::changes() const { return sqlite3_changes64(db_); }

void Database::fail(const std::string& what) const {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    fail_text(what.empty() ? msg : what + ": " + msg);
}

void Database::fail_text(const std::string& text) const {
    raise_(prefix_ + text);
    std::terminate();  // a Raise never returns
}

Statement::Statement(Database& db, const char* sql, bool persistent) : db_(db) {
    if (sqlite3_prepare_v3(db.get(), sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &s_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s_);
        s_ = nullptr;
        db.fail(persistent ? "cannot prepare a statement" : "");
    }
}

Statement::~Statement() { sqlite3_finalize(s_); }

Statement& Statement::text(int i, std::string_view t) {
    sqlite3_bind_text(s_, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
    return *this;
}

Statement& Statement::text_or_null(int i, std::string_view t) { return t.empty() ? null(i) : text(i, t); }

Statement& Statement::real(int i, double v) {
    sqlite3_bind_double(s_, i, v);
    return *this;
}

Statement& Statement::null(int i) {
    sqlite3_bind_null(s_, i);
    return *this;
}

Statement& Statement::blob_or_null(int i, const std::vector<float>& v) {
    if (v.empty()) return null(i);
    sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size() * sizeof(float)), SQLITE_STATIC);
    return *this;
}

void Statement::reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}

void Statement::run() {
    int rc = sqlite3_step(s_);
    reset();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) db_.fail("write failed");
}

bool Statement::step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    reset();
    if (rc != SQLITE_DONE) db_.fail("read failed");
    return false;
}

bool Statement::column_is_null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }

double Statement::column_real(int i) const { return sqlite3_column_double(s_, i); }

std::string Statement::column_text(int i) const {
    const unsigned char* t = sqlite3_column_text(s_, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s_, i)))
             : std::string();
}

std::vector<float> Statement::column_floats(int i) const {
    std::vector<float> out(static_cast<size_t>(sqlite3_column_bytes(s_, i)) / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), sqlite3_column_blob(s_, i), out.size() * sizeof(float));
    return out;
}

}  // namespace orvant::sqlite
