/*
 * Tests that an allocation failure's message names the innermost file and page being read, that a
 * handled failure does not leak into the next read, and that a worker thread's failure keeps its
 * context when rethrown elsewhere.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "utils/reading_context.h"

namespace orvant {
namespace {

// Runs f and returns the message the boundary would give its std::bad_alloc, or a marker when
// nothing is thrown.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::bad_alloc& e) {
        return out_of_memory_message(e);
    }
    return "(nothing thrown)";
}

TEST(ReadingContext, AllocationFailureNamesWhatWasRead) {
    struct Case {
        const char* name;
        std::function<void()> read;
        std::string expected;
    } cases[] = {
        {"no scope", [] { throw std::bad_alloc(); }, "out of memory"},
        {"file", [] {
             ReadingScope r("'a.docx'");
             throw std::bad_alloc();
         }, "out of memory while reading 'a.docx'"},
        {"page", [] {
             ReadingScope r("'a.pdf'");
             r.set_page(3);
             throw std::bad_alloc();
         }, "out of memory while reading 'a.pdf', page 3"},
        {"innermost wins", [] {
             ReadingScope outer("'outer.pdf'");
             // inner is destroyed first during unwinding and leaves its description; outer then
             // finds one there and leaves it.
             ReadingScope inner("'inner.xlsx'");
             throw std::bad_alloc();
         }, "out of memory while reading 'inner.xlsx'"},
        {"a finished read leaves nothing", [] {
             { ReadingScope done("'done.pdf'"); }
             // done closed with no exception in flight, so it left no description.
             throw std::bad_alloc();
         }, "out of memory"},
        {"its own message", [] {
             ReadingScope r("'a.pdf'");
             // The error's own message wins over the scope's 'a.pdf'.
             throw OutOfMemoryError("out of memory while reading 'b.pdf', page 9");
         }, "out of memory while reading 'b.pdf', page 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of(c.read), c.expected);
    }
}

TEST(ReadingContext, CaughtFailureIsForgottenByTheNextRead) {
    try {
        ReadingScope r("'first.pdf'");
        throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(message_of([] {
        // 'first.pdf' stayed behind from the handled error; this outermost scope clears it on
        // opening.
        ReadingScope r("'second.pdf'");
        r.set_page(2);
        throw std::bad_alloc();
    }), "out of memory while reading 'second.pdf', page 2");
}

TEST(ReadingContext, FailureCarriedFromAWorkerThread) {
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            ReadingScope r("'w.pdf'");
            r.set_page(5);
            throw std::bad_alloc();
        } catch (...) {
            // The description is thread-local, so it must be attached here, on the worker, before
            // the error crosses threads.
            error = with_reading_context(std::current_exception());
        }
    });
    worker.join();
    EXPECT_EQ(message_of([&] { std::rethrow_exception(error); }), "out of memory while reading 'w.pdf', page 5");
}

}  // namespace
}  // namespace orvant
