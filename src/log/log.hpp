#pragma once
// The library's diagnostics. The filter never fails on bad model output; it reports what it
// absorbed here instead. Nothing is shown unless a host installs a sink.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vantel_parlan::log {

enum class Level { Error, Warning, Info, Debug };

inline constexpr std::string_view kFilterTarget = "vantel_parlan::parsing::filter";
inline constexpr std::string_view kCitationsTarget = "vantel_parlan::parsing::citations_filter";

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs the process-wide sink (an empty function removes it). Safe to call from any thread;
// records being written concurrently go to the old or the new sink.
void set_sink(Sink sink);

// True when a sink is installed; callers test it before building a costly message.
bool enabled() noexcept;

void write(Level level, std::string_view target, std::string_view message);

inline void warn(std::string_view target, std::string_view message) { write(Level::Warning, target, message); }

// The first bytes of model output a diagnostic is about, quoted: at most kExcerptBytes, cut at a
// character boundary, "..." after the quote when there was more.
inline constexpr std::size_t kExcerptBytes = 64;
std::string excerpt(std::string_view text);
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

}  // namespace vantel_parlan::log
