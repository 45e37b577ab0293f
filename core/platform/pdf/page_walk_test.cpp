#include "platform/pdf/page_walk.h"
#include "utils/test_temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace orvant::pdf;

namespace {

// A PDF of `pages` pages, page i showing "P<i>"; the pages in `broken` name a content stream that
// is not there.
std::string make_pdf(int pages, const std::set<int>& broken = {}) {
    std::string s = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    s += "2 0 obj << /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >> endobj\n";
    s += "3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n";
    for (int i = 0; i < pages; ++i) {
        int page = 10 + 2 * i, content = page + 1;
        std::string text = "BT /F1 12 Tf 72 700 Td (P" + std::to_string(i) + ") Tj ET";
        s += std::to_string(page) + " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300]"
             " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
             std::to_string(broken.count(i) ? 9999 : content) + " 0 R >> endobj\n";
        s += std::to_string(content) + " 0 obj << /Length " + std::to_string(text.size()) + " >> stream\n" + text +
             "\nendstream endobj\n";
    }
    return s + "trailer << /Root 1 0 R >>\n%%EOF\n";
}

class TempPdf {
public:
    explicit TempPdf(const std::string& bytes) : path_(dir_.file("file.pdf")) {
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    const std::string& path() const { return path_; }

private:
    orvant::test_support::TempDir dir_{"page_walk_test"};
    std::string path_;
};

std::string page_text(const Document& doc, int i) {
    Page p = doc.page(i);
    std::string s;
    for (const Char& c : p.chars) s += p.text(c);
    return s;
}

struct NoState {};

// Texts delivered, in delivery order.
std::vector<std::string> walk_texts(const std::string& path, const std::vector<int>* pages = nullptr) {
    std::vector<std::string> got;
    walk_pages_in_order<NoState>(
        path, [](const Document& doc, int i, NoState&) { return page_text(doc, i); },
        [&](int, std::string&& t) { got.push_back(std::move(t)); }, pages);
    return got;
}

std::vector<std::string> expected_texts(const std::vector<int>& pages) {
    std::vector<std::string> out;
    for (int i : pages) out.push_back("P" + std::to_string(i));
    return out;
}

std::vector<int> range(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST(PdfPageWalk, PoolIsSizedToTheMachineAndBounded) {
    unsigned n = page_pool_threads();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, std::max(1u, std::thread::hardware_concurrency()));
}

TEST(PdfPageWalk, DeliversEveryPageOnceInOrderOnTheCallingThread) {
    struct Case {
        int pages;
        std::vector<int> subset;  // empty: every page
    };
    const Case cases[] = {{1, {}}, {3, {}}, {150, {}}, {150, {0, 7, 8, 149}}, {150, {42}}};
    for (const Case& c : cases) {
        TempPdf pdf(make_pdf(c.pages));
        const auto caller = std::this_thread::get_id();
        std::vector<int> delivered;
        std::vector<std::string> texts;
        std::atomic<int> off_caller{0};
        walk_pages_in_order<NoState>(
            pdf.path(), [](const Document& doc, int i, NoState&) { return page_text(doc, i); },
            [&](int i, std::string&& t) {
                if (std::this_thread::get_id() != caller) ++off_caller;
                delivered.push_back(i);
                texts.push_back(t);
            },
            c.subset.empty() ? nullptr : &c.subset);
        std::vector<int> want = c.subset.empty() ? range(c.pages) : c.subset;
        EXPECT_EQ(delivered, want) << c.pages << " pages";
        EXPECT_EQ(texts, expected_texts(want));
        EXPECT_EQ(off_caller, 0);
    }
}

TEST(PdfPageWalk, PagesAreReadAtMostAWindowAheadOfTheReceiver) {
    TempPdf pdf(make_pdf(200));
    std::atomic<int> started{0};
    int delivered = 0, worst = 0;
    walk_pages_in_order<NoState>(
        pdf.path(),
        [&](const Document&, int i, NoState&) {
            ++started;
            return i;
        },
        [&](int, int&&) {
            // A slow receiver: the readers would run far ahead if nothing held them back.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            worst = std::max(worst, started.load() - delivered);
            ++delivered;
        });
    EXPECT_EQ(delivered, 200);
    EXPECT_LE(worst, kPageWindow);
}

// Distinct pool threads that read pages of one walk of `path`.
size_t threads_of_walk(const std::string& path, int delay_us = 0) {
    std::mutex m;
    std::set<std::thread::id> ids;
    walk_pages<NoState>(path, [&](const Document&, int, NoState&) {
        if (delay_us) std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        std::lock_guard<std::mutex> lock(m);
        ids.insert(std::this_thread::get_id());
    });
    return ids.size();
}

TEST(PdfPageWalk, AWalkTakesThreadsByItsSize) {
    // Bounded by the pool, never zero, never fewer for more pages.
    unsigned last = 0;
    for (int pages : {0, 1, kPagesPerThread, kPagesPerThread + 1, 3 * kPagesPerThread, 1000 * kPagesPerThread}) {
        const unsigned n = walk_threads(pages);
        EXPECT_GE(n, 1u) << pages;
        EXPECT_LE(n, page_pool_threads()) << pages;
        EXPECT_GE(n, last) << pages;
        last = n;
    }
    EXPECT_EQ(walk_threads(kPagesPerThread), 1u);
    EXPECT_EQ(walk_threads(kPagesPerThread + 1), std::min(2u, page_pool_threads()));

    // A small file is read by the calling thread itself, however slow its pages.
    {
        TempPdf pdf(make_pdf(kPagesPerThread));
        const auto caller = std::this_thread::get_id();
        std::atomic<int> elsewhere{0};
        walk_pages<NoState>(pdf.path(), [&](const Document&, int, NoState&) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (std::this_thread::get_id() != caller) ++elsewhere;
        });
        EXPECT_EQ(elsewhere.load(), 0);
    }

    // A larger one on no more threads than its size allows.
    for (int pages : {2, kPagesPerThread, 2 * kPagesPerThread + 1}) {
        TempPdf pdf(make_pdf(pages));
        const size_t used = threads_of_walk(pdf.path(), 300);
        EXPECT_GE(used, 1u) << pages;
        EXPECT_LE(used, walk_threads(pages)) << pages;
    }
}

TEST(PdfPageWalk, PoolThreadsLetTheirMuPDFContextsGoWhenTheyHaveNoWalkLeft) {
    TempPdf pdf(make_pdf(3 * kPagesPerThread));
    Document(pdf.path()).page_count();  // the calling thread has its own context, which it keeps
    // Pool threads of walks made before (by other tests of this process) let theirs go off those
    // walks' time too: count only once they have.
    for (int i = 0; i < 1000 && live_thread_contexts() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int own = live_thread_contexts();
    ASSERT_GT(threads_of_walk(pdf.path(), 300), 1u);  // pool threads read pages with contexts of theirs
    // They let them go once the walk has ended (off its time): wait for that, within a bound.
    for (int i = 0; i < 1000 && live_thread_contexts() > own; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(live_thread_contexts(), own);
}

TEST(PdfPageWalk, WalksFromSeveralThreadsShareThePool) {
    TempPdf a(make_pdf(120)), b(make_pdf(37));
    std::vector<std::vector<std::string>> got(6);
    std::vector<std::thread> callers;
    for (size_t k = 0; k < got.size(); ++k)
        callers.emplace_back([&, k] { got[k] = walk_texts(k % 2 ? b.path() : a.path()); });
    for (auto& t : callers) t.join();
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], expected_texts(range(k % 2 ? 37 : 120))) << k;

    // Each of several walks at once stays within its own share of threads.
    std::vector<size_t> used(4);
    callers.clear();
    for (size_t k = 0; k < used.size(); ++k) callers.emplace_back([&, k] { used[k] = threads_of_walk(a.path(), 100); });
    for (auto& t : callers) t.join();
    for (size_t k = 0; k < used.size(); ++k) EXPECT_LE(used[k], walk_threads(120)) << k;
}

// Resident size of this process in bytes.
long resident() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, rss = 0;
    f >> pages >> rss;
    return rss * sysconf(_SC_PAGESIZE);
}

// Small blocks that outlive the walk above the memory its pages freed, so the allocator cannot
// give that memory back by merely shrinking its heap.
std::vector<void*> g_pins;
std::mutex g_pins_mutex;

TEST(PdfPageWalk, MemoryThePageThreadsFreedGoesBackWhenThePoolIdles) {
    TempPdf pdf(make_pdf(2));
    walk_texts(pdf.path());
    malloc_trim(0);  // what earlier work freed is not resident any more
    const long long trims = page_pool_trims();
    std::atomic<long> peak{0};
    walk_pages<NoState>(pdf.path(), [&](const Document&, int page, NoState&) {
        // 64 MB in small blocks, written to, then freed beneath a block that stays.
        std::vector<char*> blocks(64 * 1024);
        for (char*& b : blocks) {
            b = static_cast<char*>(std::malloc(1000));
            std::memset(b, 1, 1000);
        }
        peak = std::max(peak.load(), resident());
        // The second page ends last (when the pages run side by side): the memory it frees must
        // go back too, not only what the first page's thread freed while this one still read.
        if (page == 1)
            for (int i = 0; i < 100 && page_pool_trims() == trims; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        {
            std::lock_guard<std::mutex> lock(g_pins_mutex);
            g_pins.push_back(std::malloc(1000));
        }
        for (char* b : blocks) std::free(b);
    });
    const long long after = page_pool_trims();
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer's allocator keeps freed memory in its quarantine and hands it out again,
    // so whether these pages grew the process is decided by what earlier tests freed, and
    // malloc_trim gives none of it back.)
    EXPECT_EQ(after, trims + 1);
    EXPECT_LT(resident(), peak.load() - (32L << 20));
#endif
    // A walk that grew the process by little gives nothing back: no trim.
    walk_texts(pdf.path());
    walk_texts(pdf.path());
    EXPECT_EQ(page_pool_trims(), after);
    for (void* p : g_pins) std::free(p);
    g_pins.clear();
}

TEST(PdfPageWalk, UnreadablePagesAreSkippedAndAFileOfNoneIsDamaged) {
    TempPdf some(make_pdf(20, {0, 5, 19}));
    std::vector<int> want;
    for (int i = 0; i < 20; ++i)
        if (i != 0 && i != 5 && i != 19) want.push_back(i);
    EXPECT_EQ(walk_texts(some.path()), expected_texts(want));

    TempPdf all(make_pdf(3, {0, 1, 2}));
    EXPECT_THROW(walk_texts(all.path()), DamagedFile);
    // Only some pages asked for, all unreadable: they are skipped, the file is not judged.
    std::vector<int> two{0, 5};
    EXPECT_TRUE(walk_texts(some.path(), &two).empty());
}

TEST(PdfPageWalk, AFailureOfAReaderOrOfTheReceiverStopsTheWalkAndReachesTheCaller) {
    TempPdf pdf(make_pdf(100));
    std::atomic<int> read{0};
    EXPECT_THROW(walk_pages_in_order<NoState>(
                     pdf.path(),
                     [&](const Document&, int i, NoState&) {
                         ++read;
                         if (i == 30) throw std::logic_error("page 31");
                         return i;
                     },
                     [](int, int&&) {}),
                 std::logic_error);
    EXPECT_LT(read.load(), 30 + kPageWindow + int(page_pool_threads()) + 1);

    int delivered = 0;
    EXPECT_THROW(walk_pages_in_order<NoState>(
                     pdf.path(), [](const Document&, int i, NoState&) { return i; },
                     [&](int i, int&&) {
                         ++delivered;
                         if (i == 10) throw std::runtime_error("receiver");
                     }),
                 std::runtime_error);
    EXPECT_EQ(delivered, 11);
    // The pool is free for the next walk.
    EXPECT_EQ(walk_texts(pdf.path()).size(), 100u);
}

TEST(PdfPageWalk, FileErrorsReachTheCallerBeforeAnyPageIsRead) {
    long long before = pages_walked();
    EXPECT_THROW(walk_texts("/nonexistent/file.pdf"), FileNotFound);
    TempPdf junk("not a pdf at all");
    EXPECT_THROW(walk_texts(junk.path()), DamagedFile);
    EXPECT_EQ(pages_walked(), before);
}

TEST(PdfPageWalk, TheReceiverCatchesUpAfterEachRunOfDonePagesAndAtTheEnd) {
    for (int pages : {1, 9, 150}) {
        TempPdf pdf(make_pdf(pages));
        std::vector<int> runs;
        int pending = 0;
        walk_pages_in_order<NoState>(
            pdf.path(), [](const Document&, int i, NoState&) { return i; }, [&](int, int&&) { ++pending; }, nullptr,
            [&] {
                runs.push_back(pending);
                pending = 0;
            });
        EXPECT_EQ(pending, 0) << pages << " pages: delivered after the last catch-up";
        int total = 0;
        for (int r : runs) {
            EXPECT_GT(r, 0);
            EXPECT_LE(r, kPageWindow);
            total += r;
        }
        EXPECT_EQ(total, pages);
    }
}

TEST(PdfPageWalk, StoppedWalksEndWithWalkStoppedAndThePoolServesTheNextOne) {
    // Several walks on their own threads, on the pool's threads too; stopped while in flight.
    TempPdf pdf(make_pdf(3 * kPagesPerThread));
    constexpr int kWalks = 3;
    std::atomic<int> started{0};
    std::vector<std::string> ends(kWalks);
    std::vector<std::thread> callers;
    for (int k = 0; k < kWalks; ++k)
        callers.emplace_back([&, k] {
            bool first = true;
            try {
                walk_pages_in_order<NoState>(
                    pdf.path(),
                    [&](const Document&, int, NoState&) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        return 0;
                    },
                    [&](int, int) {
                        if (first) ++started;  // this walk is under way
                        first = false;
                    });
                ends[size_t(k)] = "finished";
            } catch (const WalkStopped&) {
                ends[size_t(k)] = "stopped";
            }
        });
    while (started.load() < kWalks) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop_walks();
    for (auto& t : callers) t.join();
    EXPECT_EQ(ends, std::vector<std::string>(kWalks, "stopped"));
    std::atomic<int> pages{0};
    EXPECT_EQ(walk_pages<NoState>(pdf.path(), [&](const Document&, int, NoState&) { ++pages; }), 3 * kPagesPerThread);
    EXPECT_EQ(pages.load(), 3 * kPagesPerThread);
}

TEST(PdfPageWalk, AThreadEndedInsideItsWalkLeavesThePoolWhole) {
    // pthread_exit in the receiver unwinds the walk by force: it must neither be caught and kept
    // (an abort) nor leave the pool's threads inside the walk's frame.
    TempPdf pdf(make_pdf(3 * kPagesPerThread));
    pthread_t t;
    struct Arg {
        std::string path;
    } arg{pdf.path()};
    ASSERT_EQ(pthread_create(&t, nullptr,
                             [](void* p) -> void* {
                                 walk_pages_in_order<NoState>(
                                     static_cast<Arg*>(p)->path,
                                     [](const Document&, int, NoState&) { return 0; },
                                     [](int i, int) {
                                         if (i == 5) pthread_exit(nullptr);
                                     });
                                 return nullptr;
                             },
                             &arg),
              0);
    ASSERT_EQ(pthread_join(t, nullptr), 0);
    std::atomic<int> pages{0};
    EXPECT_EQ(walk_pages<NoState>(pdf.path(), [&](const Document&, int, NoState&) { ++pages; }), 3 * kPagesPerThread);
    EXPECT_EQ(pages.load(), 3 * kPagesPerThread);
}
