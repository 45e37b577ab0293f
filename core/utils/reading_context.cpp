/*
 * Keeps, per thread, a chain of open ReadingScopes and the description left by the innermost one
 * an exception unwound through; the out-of-memory message and the carrying of errors to other
 * threads take that description.
 */
#include "utils/reading_context.h"

namespace orvant {

namespace {
thread_local ReadingScope* t_innermost = nullptr;
thread_local std::string t_failed;
}  // namespace

ReadingScope::ReadingScope(std::string what)
    : what_(std::move(what)), uncaught_(std::uncaught_exceptions()), outer_(t_innermost) {
    if (!outer_) t_failed.clear();  // a new read: forget what an earlier one left
    t_innermost = this;
}

ReadingScope::~ReadingScope() {
    t_innermost = outer_;
    // Only an exception thrown after this scope opened counts; inner scopes are destroyed first,
    // so a description already left is not overwritten by outer ones.
    if (std::uncaught_exceptions() > uncaught_ && t_failed.empty()) {
        try {
            t_failed = what_;
            if (page_ > 0) t_failed += ", page " + std::to_string(page_);
        } catch (...) {
            t_failed.clear();  // no memory left even for the message: say less
        }
    }
}

std::string take_failed_reading() {
    std::string out;
    out.swap(t_failed);
    return out;
}

std::string out_of_memory_message(const std::bad_alloc& e) {
    if (dynamic_cast<const OutOfMemoryError*>(&e)) return e.what();
    std::string what = take_failed_reading();
    return what.empty() ? std::string("out of memory") : "out of memory while reading " + what;
}

std::exception_ptr with_reading_context(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const OutOfMemoryError&) {
        return error;
    } catch (const std::bad_alloc& e) {
        try {
            // Building the new message can itself run out of memory; then the original error goes
            // on.
            return std::make_exception_ptr(OutOfMemoryError(out_of_memory_message(e)));
        } catch (...) {
            return error;
        }
    } catch (...) {
        return error;
    }
}

}  // namespace orvant
