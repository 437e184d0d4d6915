// The whole-generation entry point on hostile text. It cuts the text after each special token
// itself; its result must be well-formed and, for valid UTF-8 with no special token inside open
// markup and no answer token, the same as one write and a flush.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter_harness.hpp"

using namespace vantel_parlan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < fuzz::kFilterConfigBytes) return 0;
    const parsing::FilterOptions options = fuzz::filter_options_from(data);
    const std::string_view text = fuzz::as_text(data + fuzz::kFilterConfigBytes, size - fuzz::kFilterConfigBytes);

    parsing::FilterImpl filter(options);
    const auto result = filter.process_full_text(text);
    fuzz::check_well_formed(result);
    fuzz::check(filter.finished(), "process_full_text finishes the filter");

    if (fuzz::valid_utf8(text) && !fuzz::special_token_inside_markup(options, text) &&
        !fuzz::answer_token_in(options, text)) {
        fuzz::Visible full;
        full.add(result);
        const fuzz::Visible at_once = fuzz::feed_checked(options, std::vector<std::string_view>{text});
        fuzz::check(full == at_once, "process_full_text agrees with one write and a flush",
                    full.describe() + "\n  one write: " + at_once.describe());
    }
    return 0;
}
