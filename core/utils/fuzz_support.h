// What every libFuzzer entry point runs its work through: an error the readers raise on purpose
// (utils/designed_errors.h) is a refusal, an answer the input may get; any other exception is a
// fault, reported with its type and text before the process aborts, so that libFuzzer keeps the
// input that caused it.
#pragma once

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "utils/designed_errors.h"

namespace orvant::fuzz {

[[noreturn]] inline void fault(const std::type_info* type, const char* what) {
    std::string name = type ? type->name() : "an exception that is no std::exception";
    if (type) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                        std::free);
        if (status == 0 && readable) name = readable.get();
    }
    std::fprintf(stderr, "fuzz: an error no reader raises on purpose escaped: %s: %s\n", name.c_str(), what);
    std::fflush(stderr);
    std::abort();
}

// Runs `body`: nothing when it ran to its end, the refusal's text when it ended in a designed
// error, which `seen` is shown first. Any other exception aborts the process.
template <class F, class G>
std::optional<std::string> refusal(F&& body, G&& seen) {
    try {
        body();
        return std::nullopt;
    } catch (const std::exception& e) {
        if (!is_designed_refusal(e)) fault(&typeid(e), e.what());
        seen(e);
        return std::string(e.what());
    } catch (...) {
        fault(nullptr, "");
    }
}

template <class F>
std::optional<std::string> refusal(F&& body) {
    return refusal(std::forward<F>(body), [](const std::exception&) {});
}

// An entry point's whole work: `body` may end in a refusal, in nothing else.
template <class F>
int run(F&& body) {
    (void)refusal(std::forward<F>(body));
    return 0;
}

}  // namespace orvant::fuzz
