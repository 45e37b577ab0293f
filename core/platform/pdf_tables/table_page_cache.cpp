/*
 * Keeps, per process, what one walk over a PDF file recorded for the table finders, keyed by the
 * file's identity. A TablePagesRecorder stamps the file before reading and gathers per-page
 * candidate flags, plus table pages while they fit in half the limit. At finish it stores them
 * only if the identity is unchanged. Lookups stamp the file again and search by its current
 * identity, and eviction drops least recently used entries by bytes and by count.
 */
#include "platform/pdf_tables/table_page_cache.h"

#include <unistd.h>

#include <algorithm>
#include <list>
#include <mutex>

#include "utils/fork_safety.h"

namespace orvant::pdf_tables {

namespace {

constexpr size_t kLimitBytes = size_t(32) << 20;
constexpr size_t kMaxFiles = 16;

class Cache {
public:
    explicit Cache(pid_t pid) : pid(pid) {}
    const pid_t pid;

    void store(std::shared_ptr<const TablePages> entry) {
        std::lock_guard<std::mutex> lock(m_);
        // A new entry replaces any older one of the same identity, so its bytes are not counted
        // twice.
        drop_if([&](const TablePages& e) { return e.identity == entry->identity; });
        bytes_ += entry->bytes;
        entries_.push_front(std::move(entry));
        // Evicts from the back, the least recently used, until the cache holds at most 32 MiB and
        // 16 files. An entry larger than the limit ends up evicting itself too.
        while (!entries_.empty() && (bytes_ > kLimitBytes || entries_.size() > kMaxFiles)) {
            bytes_ -= entries_.back()->bytes;
            entries_.pop_back();
        }
    }

    std::shared_ptr<const TablePages> find(const utils::FileIdentity& id) {
        std::lock_guard<std::mutex> lock(m_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if ((*it)->identity == id) {
                // A hit moves to the front, so it is the last to be evicted.
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front();
            }
        return nullptr;
    }

    size_t bytes() {
        std::lock_guard<std::mutex> lock(m_);
        return bytes_;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(m_);
        entries_.clear();
        bytes_ = 0;
    }

private:
    template <class P>
    void drop_if(P&& p) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (p(**it)) {
                bytes_ -= (*it)->bytes;
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_;
    std::list<std::shared_ptr<const TablePages>> entries_;
    size_t bytes_ = 0;
};

// One cache per process: a child made by fork starts with an empty one of its own (the parent's
// lock may have been held by another thread at the fork). The lock every lookup takes first is
// held across forks.
std::mutex making;
void hold_making() { making.lock(); }
void let_go_making() { making.unlock(); }
const bool making_held_across_fork = utils::hold_across_fork(&hold_making, &let_go_making, &let_go_making);

Cache& cache() {
    static Cache* current = nullptr;
    std::lock_guard<std::mutex> lock(making);
    if (!current || current->pid != getpid()) current = new Cache(getpid());
    return *current;
}

}  // namespace

TablePagesRecorder::TablePagesRecorder(const std::string& path) : path_(path) {
    started_ = utils::file_clock_ns();
    stamp_ = utils::file_stamp(path);
    // Without a stamp, or when the file has not settled, pages_ stays null, and add and finish do
    // nothing.
    if (stamp_ && utils::read_after_settled(*stamp_, started_)) {
        pages_ = std::make_shared<TablePages>();
        pages_->identity = stamp_->identity;
    }
}

std::pair<uint8_t, std::optional<TablePage>> TablePagesRecorder::summarise(const orvant::pdf::Page& page) {
    if (page.paths.empty()) return {0, std::nullopt};
    TablePage t = table_page(page, false);
    uint8_t c = table_candidates(t);
    if (!c) return {0, std::nullopt};
    // A page that let its characters go is read again when a table finder asks for it.
    if (!page.chars_complete) return {c, std::nullopt};
    t.chars = page_chars(page);
    return {c, std::move(t)};
}

void TablePagesRecorder::add(int page, uint8_t candidates, std::optional<TablePage>&& table_page) {
    if (!pages_ || page < 0) return;
    auto& flags = pages_->flags;
    // Flags grow as pages arrive, and pages skipped in between stay kUnreadPage.
    if (size_t(page) >= flags.size()) flags.resize(size_t(page) + 1, kUnreadPage);
    flags[size_t(page)] = candidates;
    if (table_page && keep_pages_) {
        size_t b = table_page->bytes();
        // Once a page would push the file past half the limit (16 MiB), no later page is kept
        // either, even a small one.
        if (pages_->bytes + b > kLimitBytes / 2) {
            keep_pages_ = false;  // later candidate pages are read again when asked for
        } else {
            pages_->bytes += b;
            pages_->pages.emplace(page, std::move(*table_page));
        }
    }
}

void TablePagesRecorder::finish(int page_count) {
    if (!pages_ || page_count < 0) return;
    pages_->flags.resize(size_t(page_count), kUnreadPage);
    pages_->bytes += sizeof(TablePages) + pages_->flags.capacity();
    auto now = utils::file_stamp(path_);
    // stamp_ is always set when pages_ is. A change during the walk alters the identity, and then
    // nothing is stored.
    if (!now || !(now->identity == stamp_->identity)) return;
    cache().store(std::move(pages_));
}

std::shared_ptr<const TablePages> cached_table_pages(const std::string& path) {
    auto stamp = utils::file_stamp(path);
    if (!stamp) return nullptr;
    return cache().find(stamp->identity);
}

size_t table_page_cache_bytes() { return cache().bytes(); }
size_t table_page_cache_limit() { return kLimitBytes; }
void clear_table_page_cache() { cache().clear(); }

}  // namespace orvant::pdf_tables
