// What a thread is reading, for the one failure that carries no context of its own: running out
// of memory. Readers open a ReadingScope naming the file (and set the page as they go); when an
// exception unwinds through a scope, the innermost one leaves its description behind, and the
// error mapping at the boundary says "out of memory while reading 'a.pdf', page 3" instead of a
// bare std::bad_alloc.
#pragma once

#include <exception>
#include <new>
#include <string>

namespace orvant {

// An allocation failure that knows what was being read.
class OutOfMemoryError : public std::bad_alloc {
public:
    explicit OutOfMemoryError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class ReadingScope {
public:
    // `what` names the input, e.g. "'report.pdf'".
    explicit ReadingScope(std::string what);
    ~ReadingScope();
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

    void set_page(int page_number) { page_ = page_number; }  // counted from 1; 0 for none

private:
    std::string what_;
    int page_ = 0;
    int uncaught_;
    ReadingScope* outer_;
};

// The description the innermost scope left when the last exception on this thread unwound through
// it ("'a.pdf', page 3"), or "" when none did; taking it clears it.
std::string take_failed_reading();

// The message of an allocation failure: its own when it is an OutOfMemoryError, else one naming
// what this thread was reading.
std::string out_of_memory_message(const std::bad_alloc& e);

// For exceptions carried to another thread: an allocation failure becomes an OutOfMemoryError that
// names what this thread was reading; anything else is returned as it is.
std::exception_ptr with_reading_context(std::exception_ptr error);

}  // namespace orvant
