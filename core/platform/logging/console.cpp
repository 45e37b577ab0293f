/*
 * Keeps one sink in an atomic. print_line hands each line to it or, when none is set, writes the
 * line, a line feed and a flush to stdout.
 */
#include "platform/logging/console.h"

#include <atomic>
#include <cstdio>

namespace orvant::console {

namespace {
std::atomic<Sink> g_sink{nullptr};
}  // namespace

Sink set_sink(Sink sink) { return g_sink.exchange(sink); }

void print_line(std::string_view line) {
    if (Sink s = g_sink.load()) {
        s(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace orvant::console
