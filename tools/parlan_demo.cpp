// Streams a sample Vornak 4 generation (reasoning, then a cited answer) through the filter token
// by token, printing what each write returns: what an inference server sees per decoded token.
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "parsing/filter.hpp"
#include "parsing/records_json.hpp"

namespace {

using vantel_parlan::parsing::FilterAggregatedResult;
using Json = nlohmann::ordered_json;

// Only the parts a write produced, so each line shows the delta of one token.
Json describe(const FilterAggregatedResult& result) {
    Json out = vantel_parlan::parsing::to_json(result);
    for (auto it = out.begin(); it != out.end();) {
        it = it->is_null() || (it->is_array() && it->empty()) ? out.erase(it) : std::next(it);
    }
    return out;
}

// A decoder hands out pieces of a few bytes; special tokens arrive whole, as tokenizers emit them.
std::vector<std::string> tokenize(const std::vector<std::string>& segments) {
    std::vector<std::string> tokens;
    for (const auto& segment : segments) {
        if (segment.starts_with("<|")) {
            tokens.push_back(segment);
            continue;
        }
        for (std::size_t i = 0; i < segment.size(); i += 4) tokens.push_back(segment.substr(i, 4));
    }
    return tokens;
}

void stream(const std::string& title, const std::vector<std::string>& generation) {
    vantel_parlan::parsing::FilterImpl filter(vantel_parlan::parsing::FilterOptions{}.vrk4());
    std::cout << "== " << title << "\n\n";
    for (const auto& token : tokenize(generation)) {
        const Json delta = describe(filter.write_decoded(token));
        std::cout << "write " << Json(token).dump() << "\n  -> " << delta.dump() << "\n";
    }
    std::cout << "flush\n  -> " << describe(filter.flush_partials()).dump() << "\n\n";
}

}  // namespace

int main() {
    std::cout << "Streaming Vornak 4 generations through the filter, one decoded token per write.\n\n";
    stream("First turn: the model thinks, then calls a tool",
           {"<|START_THINKING|>", "I need the height of the tallest mountain; I will search.", "<|END_THINKING|>",
            "<|START_ACTION|>",
            "[\n    {\"tool_call_id\": \"0\", \"tool_name\": \"web_search\", \"parameters\": "
            "{\"query\": \"tallest mountain height\"}}\n]",
            "<|END_ACTION|>"});
    stream("Second turn: the model answers, citing the tool result",
           {"<|START_THINKING|>", "The search results name Everest at 8,849 m.", "<|END_THINKING|>", "<|START_TEXT|>",
            "The tallest mountain above sea level is <co>Mount Everest, at 8,849 metres</co: 0:[0,2]>, "
            "on the border of Nepal and China.",
            "<|END_TEXT|>"});
    return 0;
}
