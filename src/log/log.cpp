#include "log/log.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace vantel_parlan::log {

namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;
std::atomic<bool> sink_installed{false};

}  // namespace

void set_sink(Sink sink) {
    std::shared_ptr<const Sink> next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    const std::lock_guard lock(sink_mutex);
    current_sink = std::move(next);
    sink_installed.store(current_sink != nullptr, std::memory_order_release);
}

bool enabled() noexcept { return sink_installed.load(std::memory_order_acquire); }

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled()) return;
    std::shared_ptr<const Sink> sink;
    {
        const std::lock_guard lock(sink_mutex);
        sink = current_sink;
    }
    if (!sink) return;
    try {
        (*sink)(level, target, message);
    } catch (...) {
        // A failing sink must not turn a diagnostic into a failure of the caller.
    }
}

std::string excerpt(std::string_view text) {
    std::size_t end = std::min(text.size(), kExcerptBytes);
    // Back off over continuation bytes so that a character is never cut.
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string out = "\"";
    out.append(text.substr(0, end));
    out += '"';
    if (end < text.size()) out += "...";
    return out;
}

}  // namespace vantel_parlan::log
