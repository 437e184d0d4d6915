/*
 * Declares the options a filter is built from: an ordered table of special tokens with the mode
 * each switches to, stop lists, a document id table, and trimming, streaming and cofl flags, plus
 * chaining setters that return the same object. Setters and presets write fields in call order, so
 * on any field two calls both touch, the later call wins.
 */
#pragma once
// The configuration a filter is built from, with the format presets and builder operations.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsing/records.hpp"

namespace vantel_parlan::parsing {

// Special tokens and the mode each switches to, in insertion order (the order in which the
// engine examines them). Inserting an existing key replaces its mode and keeps its place.
class SpecialTokenTable {
public:
    using Entry = std::pair<std::string, FilterMode>;

    void insert(std::string_view token, FilterMode mode);
    void remove(std::string_view token);
    const FilterMode* find(std::string_view token) const;
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }
    // The defaulted comparison checks entries in order, so two tables holding the same tokens
    // inserted in different orders compare unequal.
    bool operator==(const SpecialTokenTable&) const = default;

private:
    std::vector<Entry> entries_;
};

struct FilterOptions {
    std::vector<std::string> inclusive_stops;
    std::vector<std::string> exclusive_stops;
    std::vector<std::vector<std::string>> document_id_table;
    SpecialTokenTable special_tokens;
    std::uint64_t chunk_size = 1;
    bool left_trimmed = false;
    bool right_trimmed = false;
    bool stream_non_grounded_answer = false;
    bool stream_tool_actions = false;
    bool stream_processed_params = false;
    bool expect_tool_call_id = false;
    bool multi_tool_citations = false;
    bool cofl_tool_calls = false;
    bool cofl_decode_xml_text = true;
    bool cofl_nested_xml = false;
    // Every preset and start_in_answer overwrite this, so whichever of them is called last decides
    // the starting mode; start_in_answer followed by a preset is undone.
    FilterMode initial_mode = FilterMode::PlainText;

    // Presets: they edit the token table without clearing it, so they chain.
    FilterOptions& vrk3();
    FilterOptions& vrk4();
    FilterOptions& vrk5();
    FilterOptions& handle_rag();
    FilterOptions& handle_multi_hop();
    FilterOptions& handle_search_query();

    FilterOptions& with_chunk_size(std::uint64_t size) {
        chunk_size = size;
        return *this;
    }
    // These bool setters only switch flags on; the two cofl setters take a value, and the other
    // flags can be cleared only by writing the field.
    FilterOptions& with_left_trimmed() {
        left_trimmed = true;
        return *this;
    }
    FilterOptions& with_right_trimmed() {
        right_trimmed = true;
        return *this;
    }
    FilterOptions& with_stream_non_grounded_answer() {
        stream_non_grounded_answer = true;
        return *this;
    }
    FilterOptions& with_stream_tool_actions() {
        stream_tool_actions = true;
        return *this;
    }
    FilterOptions& with_stream_processed_params() {
        stream_processed_params = true;
        return *this;
    }
    FilterOptions& with_cofl_decode_xml_text(bool enabled) {
        cofl_decode_xml_text = enabled;
        return *this;
    }
    FilterOptions& with_cofl_nested_xml(bool enabled) {
        cofl_nested_xml = enabled;
        return *this;
    }
    // Both stop setters replace the whole list rather than appending to it.
    FilterOptions& with_inclusive_stops(std::vector<std::string> stops) {
        inclusive_stops = std::move(stops);
        return *this;
    }
    FilterOptions& with_exclusive_stops(std::vector<std::string> stops) {
        exclusive_stops = std::move(stops);
        return *this;
    }
    FilterOptions& remove_token(std::string_view token) {
        special_tokens.remove(token);
        return *this;
    }
    FilterOptions& no_tools();
    FilterOptions& start_in_answer() {
        initial_mode = FilterMode::GroundedAnswer;
        return *this;
    }
    FilterOptions& with_document_id_table(std::vector<std::vector<std::string>> table) {
        document_id_table = std::move(table);
        return *this;
    }

    // Options compare field by field, including the token table's order.
    bool operator==(const FilterOptions&) const = default;
};

}  // namespace vantel_parlan::parsing
