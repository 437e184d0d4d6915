#pragma once
// Tool-call arguments claim to be one JSON value (clients parse them as such), but a tagged call
// passes a typed parameter's text through as the model wrote it. The filter keeps that text as it
// is; this watcher reads each call's arguments as they stream out, in one pass, and logs a warning
// for a call whose arguments, once the call ended, are not one JSON value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_completeness.hpp"
#include "parsing/records.hpp"

namespace vantel_parlan::parsing {

class ArgumentsCheck {
public:
    // Takes the arguments text among a reader's outputs. A call ends when a later call starts.
    void observe(const std::vector<FilterOutput>& outputs);

    // The stream ended: the last call is checked too.
    void finish();

private:
    void feed(const std::string& text);
    void end_call();

    std::optional<std::uint64_t> call_;  // the call being watched
    json::JsonCompletenessScanner scanner_;
    bool watching_ = false;  // a sink was there when the call started: nothing to do otherwise
    bool seen_text_ = false;
    bool trailing_ = false;  // something other than white space came after the value
    std::string head_;       // the first bytes, for the warning
};

}  // namespace vantel_parlan::parsing
