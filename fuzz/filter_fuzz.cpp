// The streaming filter on hostile model output: the fuzzer's bytes after the configuration are
// cut into tokens at every NUL byte. Every result must be well-formed, and when every write but
// the last ends in a complete special token that no open markup around it may swallow, the
// result must match feeding the same text whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "filter_harness.hpp"

using namespace vantel_parlan;

namespace {

bool cuts_only_after_special_tokens(const parsing::FilterOptions& options,
                                    const std::vector<std::string_view>& tokens) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        bool ends_in_token = false;
        for (const auto& [token, mode] : options.special_tokens.entries()) {
            if (!token.empty() && tokens[i].ends_with(token)) ends_in_token = true;
        }
        if (!ends_in_token) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < fuzz::kFilterConfigBytes) return 0;
    const parsing::FilterOptions options = fuzz::filter_options_from(data);
    const std::string_view body = fuzz::as_text(data + fuzz::kFilterConfigBytes, size - fuzz::kFilterConfigBytes);
    const auto tokens = fuzz::split_on(body, '\0');
    const fuzz::Visible streamed = fuzz::feed_checked(options, tokens);

    std::string whole;
    for (const auto token : tokens) whole += token;
    if (tokens.size() > 1 && fuzz::valid_utf8(whole) && cuts_only_after_special_tokens(options, tokens) &&
        !fuzz::special_token_inside_markup(options, whole) && !fuzz::answer_token_in(options, whole)) {
        const fuzz::Visible at_once = fuzz::feed_checked(options, std::vector<std::string_view>{whole});
        fuzz::check(streamed == at_once, "cuts after special tokens give the same aggregate as one write",
                    streamed.describe() + "\n  whole: " + at_once.describe());
    }
    return 0;
}
