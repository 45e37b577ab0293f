// Reading the pages of one PDF file on a few threads. Pages are independent, so each worker
// opens the file itself (and so works in its own MuPDF context), keeps its own reusable state and
// takes the next unread page until none is left. Results are put in page order by the caller
// (work receives the page index). A page that cannot be read (PageError) is skipped with a
// warning naming it; when no page at all can be read the walk throws DamagedFile. Any other
// failure stops the walk and is rethrown.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/logging/log.h"
#include "platform/pdf/page_model.h"
#include "utils/reading_context.h"

namespace orvant::pdf {

// The pages of one walk that could not be read: each is logged as it fails; none read at all
// makes the file damaged.
class SkippedPages {
public:
    explicit SkippedPages(const std::string& path) : path_(path) {}
    void add(const PageError& e) {
        log::warning("orvant.platform.pdf", "PDF '" + path_ + "': " + e.what() + "; the page is skipped");
        std::lock_guard<std::mutex> lock(m_);
        if (count_++ == 0) first_ = e.what();
    }
    // Throws DamagedFile when every one of `page_count` pages failed.
    void check(int page_count) const {
        std::lock_guard<std::mutex> lock(m_);
        if (page_count > 0 && count_ >= page_count)
            throw DamagedFile("Damaged PDF '" + path_ + "': no page can be read (" + first_ + ")");
    }

private:
    std::string path_;
    mutable std::mutex m_;
    int count_ = 0;
    std::string first_;
};

// At most this many threads read one file; small files are read on the calling thread alone.
inline unsigned page_walk_threads(int page_count) {
    if (page_count < 8) return 1;
    return std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 4u);
}

// Calls work(document, page_index, state) once for every page of `path` (State is default
// constructed once per worker). Returns the page count.
template <class State, class Work>
int walk_pages(const std::string& path, Work&& work) {
    Document first(path);
    const int n = first.page_count();
    const unsigned workers = page_walk_threads(n);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex error_mutex;
    SkippedPages skipped(path);
    auto run = [&](Document* doc) {
        try {
            ReadingScope reading("'" + path + "'");
            std::optional<Document> own;
            if (!doc) doc = &own.emplace(path);
            State state{};
            for (int i = next++; i < n && !failed; i = next++) {
                reading.set_page(i + 1);
                try {
                    work(*doc, i, state);
                } catch (const PageError& e) {
                    skipped.add(e);
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(error_mutex);
            if (!failed.exchange(true)) error = with_reading_context(std::current_exception());
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) threads.emplace_back(run, nullptr);
    run(&first);
    for (auto& t : threads) t.join();
    if (error) std::rethrow_exception(error);
    skipped.check(n);
    return n;
}

}  // namespace orvant::pdf
