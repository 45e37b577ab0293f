// Lines the core prints for the user (the HTML table builders' "Error in ..." lines). They go to
// one sink, which the extension points at the host's sys.stdout (so they interleave with the
// host's own prints and test captures see them). Without a sink they go to the process's stdout.
// Tests swap the sink to collect lines.
#pragma once

#include <string_view>

namespace orvant::console {

// Receives one line without its line feed.
using Sink = void (*)(std::string_view line);

// Sets the sink (null: the process's stdout); returns the previous one.
Sink set_sink(Sink sink);
void print_line(std::string_view line);

}  // namespace orvant::console
