#include "parsing/arguments_check.hpp"

#include <algorithm>

#include "log/log.hpp"

namespace vantel_parlan::parsing {

namespace {

bool only_white_space(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return json::is_json_white_space(static_cast<unsigned char>(c)); });
}

// Enough for the excerpt to know whether there was more, and to back off over a cut character.
constexpr std::size_t kHeadBytes = log::kExcerptBytes + 4;

}  // namespace

void ArgumentsCheck::observe(const std::vector<FilterOutput>& outputs) {
    for (const FilterOutput& output : outputs) {
        if (!output.tool_call_delta) continue;
        const FilterToolCallDelta& delta = *output.tool_call_delta;
        if (call_ != delta.index) {
            end_call();
            call_ = delta.index;
            watching_ = log::enabled();
        }
        if (watching_ && !delta.arguments_delta.empty()) feed(delta.arguments_delta);
    }
}

void ArgumentsCheck::feed(const std::string& text) {
    seen_text_ = true;
    if (head_.size() < kHeadBytes) head_.append(text, 0, kHeadBytes - head_.size());
    if (trailing_ || scanner_.failed()) return;
    if (scanner_.complete()) {
        trailing_ = !only_white_space(text);
        return;
    }
    if (const auto end = scanner_.feed(text)) trailing_ = !only_white_space(std::string_view(text).substr(*end));
}

void ArgumentsCheck::finish() {
    end_call();
    call_.reset();
}

void ArgumentsCheck::end_call() {
    // A call streamed as processed parameters, or one that never got arguments, has no text to judge.
    if (watching_ && seen_text_ && (trailing_ || !scanner_.complete())) {
        log::warn(log::kFilterTarget,
                  "tool-call arguments are not valid JSON; passed on as written: " + log::excerpt(head_));
    }
    scanner_.reset();
    watching_ = false;
    seen_text_ = false;
    trailing_ = false;
    head_.clear();
}

}  // namespace vantel_parlan::parsing
