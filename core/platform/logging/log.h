// Logging from the core. Records go to one sink, which the extension points at the host's
// `logging` package (logger names as the components give them), so applications' handlers see
// them. Without a sink (C++ tests) records are dropped. Levels are the host's numbers.
#pragma once

#include <exception>
#include <string_view>

namespace orvant::log {

enum Level : int { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// `failure`, when set, is the failure the record reports: the sink attaches it to the record (the
// host's exc_info), as the exception the binding layer would raise for it.
using Sink = void (*)(std::string_view logger, int level, std::string_view message, std::exception_ptr failure);
// Tells whether the sink would pass on a record of this level for this logger (cheap check
// before formatting an expensive message). May be null: then every record is formatted.
using EnabledFor = bool (*)(std::string_view logger, int level);

void set_sink(Sink sink, EnabledFor enabled = nullptr);
bool enabled(std::string_view logger, int level);
void emit(std::string_view logger, int level, std::string_view message, std::exception_ptr failure = nullptr);

inline void debug(std::string_view logger, std::string_view m) { emit(logger, Debug, m); }
inline void info(std::string_view logger, std::string_view m) { emit(logger, Info, m); }
inline void warning(std::string_view logger, std::string_view m) { emit(logger, Warning, m); }
inline void error(std::string_view logger, std::string_view m) { emit(logger, Error, m); }

}  // namespace orvant::log
