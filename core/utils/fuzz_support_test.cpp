/*
 * Checks both outcomes of refusal. Each error a reader raises on purpose comes back as text, and
 * that text is compared with the exception's own what(). Any other escape ends the process with a
 * message naming the type. The death cases use the threadsafe death-test style, where the child
 * re-runs the test binary up to this test instead of forking the current state as it is.
 */
#include "utils/fuzz_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "host/host_rules.h"
#include "loader/html/html_walk.h"
#include "platform/crawl/sitemap.h"
#include "platform/pdf/page_model.h"
#include "platform/zip_package/zip_package.h"
#include "utils/json.h"

namespace {

using orvant::fuzz::refusal;

// Runs raise and returns whatever it threw. The loop rethrows that exception to read its text
// without going through refusal.
std::exception_ptr caught(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// What the readers raise on purpose, each from where they raise it: a refusal, whose text comes
// back.
TEST(FuzzSupport, DesignedErrorsAreRefusals) {
    struct Case {
        const char* name;
        std::function<void()> raise;
    } cases[] = {
        {"json text", [] { orvant::json::loads("{"); }},
        {"json depth", [] { orvant::json::loads(std::string(3000, '[')); }},
        {"zip package", [] { orvant::zip_package::Package::open_memory("not a zip"); }},
        {"float NaN to integer", [] { orvant::host::round_half_even(std::nan("")); }},
        {"float infinity to integer", [] { orvant::host::round_half_even(HUGE_VAL); }},
        {"not gzip", [] { orvant::crawl::gunzip("\x1f\x8bnot a gzip stream", 1 << 10); }},
        {"a page past the document's",
         [] {
             // The catalog's page tree has no kids and a count of 0. So page_count() is 0, and
             // asking for page 0 is one past the last page.
             auto doc = orvant::pdf::Document::from_bytes(
                 "%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                 "2 0 obj <</Type/Pages/Kids[]/Count 0>> endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n");
             (void)doc.page(doc.page_count());
         }},
        {"walk too deep",
         [] {
             // The cause is a TooDeep, so the wrapping WalkError is expected to count as a
             // designed refusal. The next case has no cause at all and is expected to be one too.
             throw orvant::loader::html::WalkError("walk: ", 3, std::make_exception_ptr(orvant::loader::html::TooDeep()),
                                                   "too deep");
         }},
        {"walk without a cause", [] { throw orvant::loader::html::WalkError("walk: ", 0, nullptr, "failed"); }},
    };
    for (const auto& c : cases) {
        auto refused = refusal(c.raise);
        ASSERT_TRUE(refused.has_value()) << c.name;
        try {
            std::rethrow_exception(caught(c.raise));
        } catch (const std::exception& e) {
            EXPECT_EQ(*refused, e.what()) << c.name;
        }
    }
    // A body that throws nothing gives no refusal text.
    EXPECT_FALSE(refusal([] {}).has_value());
}

// Whatever else escapes a reader is a fault: the process aborts, naming it.
TEST(FuzzSupport, OtherErrorsAbort) {
    // Death tests in this style re-execute the binary, which keeps the threads gtest or earlier
    // tests started from confusing the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* said;
    } cases[] = {
        {"an index past the end", [] { (void)std::vector<int>{}.at(1); }, "std::out_of_range"},
        {"a logic error", [] { throw std::logic_error("broken"); }, "std::logic_error: broken"},
        {"a failed allocation", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"no std::exception", [] { throw 42; }, "no std::exception"},
        {"a walk over a fault",
         [] {
             // This is the same wrapper as the designed walk cases, but its cause is an
             // out_of_range. refusal therefore treats it as a fault, and the expected text is the
             // wrapper's type name.
             throw orvant::loader::html::WalkError("walk: ", 2, std::make_exception_ptr(std::out_of_range("at")), "at");
         },
         "WalkError"},
    };
    // Each said text must appear in the dying child's stderr, where fault writes the demangled
    // type name and what(). For throw 42 there is no type to name, so its fixed text is matched
    // instead.
    for (const auto& c : cases) EXPECT_DEATH((void)refusal(c.raise), c.said) << c.name;
}

}  // namespace
