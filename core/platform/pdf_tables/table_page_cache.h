// A small process-wide cache of what the table finders need of the files the text loaders have
// just read, so a table loader that follows a text loader on the same file reads no page again.
//
// For each file: per page, which table finders may find a table there (TableCandidates bits, or
// kUnreadPage when the text loader could not read the page), and the table pages of the pages
// where one may, as far as the memory bound allows (the others are read again when asked for).
// Entries are keyed by the file's identity (device, inode, size, modification and change times)
// and kept only when the whole file was read after its last change had settled (see
// utils/file_identity.h), so a changed file is never answered from the cache. The cache holds a
// few files and a bounded number of bytes; the least recently used go first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pdf_tables/ruled_tables.h"
#include "utils/file_identity.h"

namespace orvant::pdf_tables {

inline constexpr uint8_t kUnreadPage = 0x80;

struct TablePages {
    utils::FileIdentity identity;
    std::vector<uint8_t> flags;         // per page
    std::map<int, TablePage> pages;     // table pages of candidate pages
    size_t bytes = 0;

    const TablePage* find(int page) const {
        auto it = pages.find(page);
        return it == pages.end() ? nullptr : &it->second;
    }
};

// Gathers the table pages of one walk over a whole file, on the thread that receives the pages in
// order, and offers them to the cache at the end.
class TablePagesRecorder {
public:
    // Stamps `path` before its first page is read.
    explicit TablePagesRecorder(const std::string& path);
    // The page's summary from a read page: its candidates, and its table page when it has any
    // (call on any thread).
    static std::pair<uint8_t, std::optional<TablePage>> summarise(const orvant::pdf::Page& page);
    // One page read (pages in order; pages never added stay unread).
    void add(int page, uint8_t candidates, std::optional<TablePage>&& table_page);
    // Every page read: offers what was gathered to the cache when the file is unchanged.
    void finish(int page_count);

private:
    std::string path_;
    std::optional<utils::FileStamp> stamp_;
    int64_t started_ = 0;
    std::shared_ptr<TablePages> pages_;
    bool keep_pages_ = true;
};

// What the cache holds for `path` as it is now, or none.
std::shared_ptr<const TablePages> cached_table_pages(const std::string& path);

// The cache's bounds and what it holds now, for tests.
size_t table_page_cache_bytes();
size_t table_page_cache_limit();
void clear_table_page_cache();

}  // namespace orvant::pdf_tables
