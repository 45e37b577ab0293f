// Reading the pages of one PDF file on a few threads. Pages are independent, so each worker
// opens the file itself (and so works in its own MuPDF context), keeps its own reusable state and
// takes the next unread page until none is left. Results are put in page order by the caller
// (work receives the page index). The first failure stops the walk and is rethrown.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pdf/page_model.h"
#include "utils/reading_context.h"

namespace orvant::pdf {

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
    auto run = [&](Document* doc) {
        try {
            ReadingScope reading("'" + path + "'");
            std::optional<Document> own;
            if (!doc) doc = &own.emplace(path);
            State state{};
            for (int i = next++; i < n && !failed; i = next++) {
                reading.set_page(i + 1);
                work(*doc, i, state);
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
    return n;
}

}  // namespace orvant::pdf
