/*
 * Keeps the sink and its level check in two atomics, stored one after the other. enabled() is
 * false without a sink and true when no check is set. emit() drops records when there is no sink.
 */
#include "platform/logging/log.h"

#include <atomic>
#include <utility>

namespace orvant::log {

namespace {
std::atomic<Sink> g_sink{nullptr};
std::atomic<EnabledFor> g_enabled{nullptr};
}  // namespace

void set_sink(Sink sink, EnabledFor enabled_for) {
    g_sink.store(sink);
    g_enabled.store(enabled_for);
}

bool enabled(std::string_view logger, int level) {
    if (!g_sink.load()) return false;
    EnabledFor e = g_enabled.load();
    return e ? e(logger, level) : true;
}

void emit(std::string_view logger, int level, std::string_view message, std::exception_ptr failure) {
    if (Sink s = g_sink.load()) s(logger, level, message, std::move(failure));
}

}  // namespace orvant::log
