#pragma once
// Filter configurations chosen by fuzzer bytes, and the checks every filter result must pass.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "parsing/filter.hpp"
#include "parsing/filter_options.hpp"

namespace vantel_parlan::fuzz {

// Bytes of fuzzer data spent on the configuration.
inline constexpr std::size_t kFilterConfigBytes = 3;

// byte 0: the preset; byte 1 and byte 2: flags and settings on top of it.
inline parsing::FilterOptions filter_options_from(const std::uint8_t* config) {
    using parsing::FilterOptions;
    FilterOptions options;
    switch (config[0] % 9) {
        case 0: break;
        case 1: options.vrk3(); break;
        case 2: options.vrk4(); break;
        case 3: options.vrk5(); break;
        case 4: options.handle_rag(); break;
        case 5: options.handle_multi_hop(); break;
        case 6: options.handle_search_query(); break;
        case 7: options.vrk4().start_in_answer(); break;
        default: options.vrk5().no_tools(); break;
    }
    const std::uint8_t flags = config[1];
    if (flags & 0x01) options.with_left_trimmed();
    if (flags & 0x02) options.with_right_trimmed();
    if (flags & 0x04) options.with_stream_non_grounded_answer();
    if (flags & 0x08) options.with_stream_tool_actions();
    if (flags & 0x10) options.with_stream_processed_params();
    if (flags & 0x20) options.with_cofl_decode_xml_text(!options.cofl_decode_xml_text);
    if (flags & 0x40) options.with_cofl_nested_xml(true);
    if (flags & 0x80) options.with_chunk_size(2 + config[2] % 3);
    const std::uint8_t more = config[2];
    if (more & 0x04) options.with_inclusive_stops({"<|END_RESPONSE|>", "STOP"});
    if (more & 0x08) options.with_exclusive_stops({"<|END_TEXT|>", "\n\n\n"});
    if (more & 0x10) options.expect_tool_call_id = true;
    if (more & 0x20) options.multi_tool_citations = true;
    if (more & 0x40) options.with_document_id_table({{"doc-a", "doc-b"}, {"doc-c"}});
    if (more & 0x80) options.cofl_tool_calls = !options.cofl_tool_calls;
    return options;
}

inline void check_well_formed(const parsing::FilterAggregatedResult& result) {
    if (result.content) check_utf8(*result.content, "content is valid UTF-8");
    if (result.reasoning) check_utf8(*result.reasoning, "reasoning is valid UTF-8");
    for (const auto& citation : result.citations) {
        check_utf8(citation.text, "citation text is valid UTF-8");
        check(citation.start_index <= citation.end_index, "citation starts before it ends", citation.text);
        check(citation.end_index - citation.start_index == utf8_chars(citation.text),
              "citation end_index - start_index is the character length of its text", citation.text);
        for (const auto& source : citation.sources) {
            for (const auto& id : source.document_ids) check_utf8(id, "document id is valid UTF-8");
        }
    }
    for (const auto& query : result.search_queries) check_utf8(query.text, "search query is valid UTF-8");
    for (const auto& call : result.tool_calls) {
        check_utf8(call.id, "tool-call id is valid UTF-8");
        check_utf8(call.name, "tool-call name is valid UTF-8");
        check_utf8(call.arguments, "tool-call arguments are valid UTF-8");
        for (const auto& param : call.processed_params) {
            check_utf8(param.name, "parameter name is valid UTF-8");
            check_utf8(param.value_delta, "parameter value is valid UTF-8");
        }
    }
}

// What must not depend on how a text is cut into writes: text joined, citations in order, tool
// calls and search queries joined per index.
struct Visible {
    std::string content;
    std::string reasoning;
    std::vector<parsing::FilterCitation> citations;
    std::map<std::uint64_t, std::string> tool_call_ids;
    std::map<std::uint64_t, std::string> tool_call_names;
    std::map<std::uint64_t, std::string> tool_call_arguments;
    std::map<std::uint64_t, std::string> search_queries;
    bool operator==(const Visible&) const = default;

    void add(const parsing::FilterAggregatedResult& result) {
        if (result.content) content += *result.content;
        if (result.reasoning) reasoning += *result.reasoning;
        citations.insert(citations.end(), result.citations.begin(), result.citations.end());
        for (const auto& call : result.tool_calls) {
            tool_call_ids[call.index] += call.id;
            tool_call_names[call.index] += call.name;
            tool_call_arguments[call.index] += call.arguments;
        }
        for (const auto& query : result.search_queries) search_queries[query.index] += query.text;
    }

    std::string describe() const {
        std::string out = "content=\"" + content + "\" reasoning=\"" + reasoning + "\" citations=";
        for (const auto& c : citations) {
            out += "[" + std::to_string(c.start_index) + "," + std::to_string(c.end_index) + ",\"" + c.text + "\"]";
        }
        for (const auto& [index, args] : tool_call_arguments) {
            out += " call" + std::to_string(index) + "(" + tool_call_names.at(index) + ")=" + args;
        }
        for (const auto& [index, text] : search_queries) out += " q" + std::to_string(index) + "=\"" + text + "\"";
        return out;
    }
};

// Whether a special token stands inside an unclosed '<' (such as a citation tag still open).
// Such markup is held while it may still close, so where the text is cut around the token decides
// how it is read; cuts are only compared on texts without it.
inline bool special_token_inside_markup(const parsing::FilterOptions& options, std::string_view text) {
    for (const auto& [token, mode] : options.special_tokens.entries()) {
        if (token.empty()) continue;
        for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, at + 1)) {
            const std::size_t open = text.substr(0, at).rfind('<');
            if (open != std::string_view::npos && text.find('>', open) >= at) return true;
        }
    }
    return false;
}

// Whether the text holds a token that switches to a non-grounded answer. Inside an answer such a
// token is ordinary text and the engine emits the rest of that write without acting on the tokens
// after it, so one write and writes cut after each token may legitimately differ.
inline bool answer_token_in(const parsing::FilterOptions& options, std::string_view text) {
    for (const auto& [token, mode] : options.special_tokens.entries()) {
        if (!token.empty() && mode == parsing::FilterMode::Answer && text.find(token) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Feeds the pieces one write each and ends the stream, checking every result on the way.
template <typename Pieces>
Visible feed_checked(const parsing::FilterOptions& options, const Pieces& pieces) {
    parsing::FilterImpl filter(options);
    Visible visible;
    for (const auto& piece : pieces) {
        const auto result = filter.write_decoded(piece);
        check_well_formed(result);
        visible.add(result);
    }
    const auto flushed = filter.flush_partials();
    check_well_formed(flushed);
    visible.add(flushed);
    check(filter.finished(), "a flushed filter is finished");
    const auto after = filter.write_decoded("more text <co>");
    check(after == parsing::FilterAggregatedResult{}, "a finished filter gives nothing");
    return visible;
}

}  // namespace vantel_parlan::fuzz
