/*
 * Keeps an ordered table of special tokens mapped to filter modes and defines the format presets
 * that fill it. Each vrk preset removes the section markers of the tool-call syntax it does not
 * use, inserts its own tokens in order, then sets flags and the initial mode. Because presets edit
 * rather than rebuild, they chain, and the last call decides any flag or initial_mode they share.
 */
#include "parsing/filter_options.hpp"

#include <algorithm>
#include <array>

namespace vantel_parlan::parsing {

// A linear scan keeps keys unique: a repeated key overwrites its mode in place, keeping its
// position in examination order, and only a new key is appended at the end.
void SpecialTokenTable::insert(std::string_view token, FilterMode mode) {
    for (auto& entry : entries_) {
        if (entry.first == token) {
            entry.second = mode;
            return;
        }
    }
    entries_.emplace_back(std::string(token), mode);
}

// Since insert keeps keys unique, at most one entry goes; an absent token leaves the table
// unchanged.
void SpecialTokenTable::remove(std::string_view token) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.first == token; });
}

// Returns a pointer into the table's own vector, or nullptr when absent; a later insert or remove
// may move entries and leave it dangling.
const FilterMode* SpecialTokenTable::find(std::string_view token) const {
    for (const auto& entry : entries_) {
        if (entry.first == token) return &entry.second;
    }
    return nullptr;
}

namespace {

using M = FilterMode;

struct PresetToken {
    std::string_view token;
    FilterMode mode;
};
// Constant tables, so that presets work also while other translation units are still being
// initialised (options built in a static initialiser).
template <std::size_t N>
using Tokens = std::array<PresetToken, N>;

// The token tables of the presets, in insertion order.
constexpr Tokens<6> kVrk3Tokens = {{
    {"<|START_RESPONSE|>", M::GroundedAnswer},
    {"<|END_RESPONSE|>", M::Ignore},
    {"<|START_THINKING|>", M::Thinking},
    {"<|END_THINKING|>", M::GroundedAnswer},
    {"<|START_ACTION|>", M::ToolAction},
    {"<|END_ACTION|>", M::Ignore},
}};
// When chained after vrk3, the response markers keep vrk3's places at the front, and the text
// markers are appended after the action markers.
constexpr Tokens<8> kVrk4Tokens = {{
    {"<|START_TEXT|>", M::GroundedAnswer},
    {"<|END_TEXT|>", M::Ignore},
    {"<|START_THINKING|>", M::Thinking},
    {"<|END_THINKING|>", M::GroundedAnswer},
    {"<|START_ACTION|>", M::ToolAction},
    {"<|END_ACTION|>", M::Ignore},
    {"<|START_RESPONSE|>", M::GroundedAnswer},
    {"<|END_RESPONSE|>", M::Ignore},
}};
constexpr Tokens<8> kVrk5Tokens = {{
    {"<|START_TEXT|>", M::GroundedAnswer},
    {"<|END_TEXT|>", M::Ignore},
    {"<|START_THINKING|>", M::Thinking},
    {"<|END_THINKING|>", M::GroundedAnswer},
    {"<cofl:tool_calls>", M::ToolAction},
    {"</cofl:tool_calls>", M::Ignore},
    {"<|START_RESPONSE|>", M::GroundedAnswer},
    {"<|END_RESPONSE|>", M::Ignore},
}};
constexpr Tokens<2> kRagTokens = {{{"Grounded answer:", M::GroundedAnswer}, {"Answer:", M::Answer}}};
constexpr Tokens<7> kMultiHopTokens = {{
    {"Grounded answer:", M::GroundedAnswer},
    {"Answer:", M::Answer},
    {"Plan:", M::Thinking},
    {"Reflection:", M::Thinking},
    {"Action:", M::ToolAction},
    {"Relevant Documents:", M::Ignore},
    {"Cited Documents:", M::Ignore},
}};
constexpr Tokens<3> kSearchQueryTokens = {
    {{"Search:", M::SearchQuery}, {"|||", M::NextSearchQuery}, {"\n", M::NextSearchQuery}}};

// Section markers of the two tool-call syntaxes; removing the unused pair means a chain such as
// vrk5 then vrk3 leaves only the JSON markers live.
constexpr std::string_view kJsonToolSectionTokens[] = {"<|START_ACTION|>", "<|END_ACTION|>"};
constexpr std::string_view kCoflToolSectionTokens[] = {"<cofl:tool_calls>", "</cofl:tool_calls>"};

template <std::size_t N>
void insert_all(SpecialTokenTable& table, const Tokens<N>& tokens) {
    for (const auto& [token, mode] : tokens) table.insert(token, mode);
}

// The flags the JSON-tool-call Vornak presets share.
void apply_vrk_json_flags(FilterOptions& options) {
    // Setting the cofl flags explicitly lets a JSON preset undo vrk5's cofl settings; fields not
    // named here, such as left_trimmed, chunk_size and the stops, keep their values.
    options.right_trimmed = true;
    options.stream_tool_actions = true;
    options.expect_tool_call_id = true;
    options.multi_tool_citations = true;
    options.cofl_decode_xml_text = true;
    options.cofl_tool_calls = false;
    options.cofl_nested_xml = false;
}

}  // namespace

FilterOptions& FilterOptions::vrk3() {
    for (const auto token : kCoflToolSectionTokens) special_tokens.remove(token);
    insert_all(special_tokens, kVrk3Tokens);
    apply_vrk_json_flags(*this);
    initial_mode = M::GroundedAnswer;
    return *this;
}

FilterOptions& FilterOptions::vrk4() {
    for (const auto token : kCoflToolSectionTokens) special_tokens.remove(token);
    insert_all(special_tokens, kVrk4Tokens);
    apply_vrk_json_flags(*this);
    initial_mode = M::Thinking;
    return *this;
}

FilterOptions& FilterOptions::vrk5() {
    for (const auto token : kJsonToolSectionTokens) special_tokens.remove(token);
    insert_all(special_tokens, kVrk5Tokens);
    // The same flags as the JSON presets except the three cofl ones, which are inverted.
    right_trimmed = true;
    stream_tool_actions = true;
    expect_tool_call_id = true;
    multi_tool_citations = true;
    cofl_tool_calls = true;
    cofl_nested_xml = true;
    cofl_decode_xml_text = false;
    initial_mode = M::Thinking;
    return *this;
}

// The rag, multi-hop and search-query presets only add tokens and remove none; each sets Ignore as
// the initial mode.
FilterOptions& FilterOptions::handle_rag() {
    insert_all(special_tokens, kRagTokens);
    right_trimmed = true;
    initial_mode = M::Ignore;
    return *this;
}

FilterOptions& FilterOptions::handle_multi_hop() {
    insert_all(special_tokens, kMultiHopTokens);
    right_trimmed = true;
    initial_mode = M::Ignore;
    return *this;
}

FilterOptions& FilterOptions::handle_search_query() {
    insert_all(special_tokens, kSearchQueryTokens);
    right_trimmed = true;
    initial_mode = M::Ignore;
    return *this;
}

// Only the four tool-section markers go; other tokens mapped to ToolAction, such as multi-hop's
// "Action:", stay in the table.
FilterOptions& FilterOptions::no_tools() {
    for (const auto token : kJsonToolSectionTokens) special_tokens.remove(token);
    for (const auto token : kCoflToolSectionTokens) special_tokens.remove(token);
    return *this;
}

}  // namespace vantel_parlan::parsing
