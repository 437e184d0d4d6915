// The C++ API's filter: its options and the filter itself, over the core's records.
#include "vantel_parlan/filter.hpp"

#include <utility>

#include "api/conversion.hpp"
#include "parsing/filter.hpp"
#include "parsing/filter_options.hpp"
#include "templating/message_history.hpp"

namespace vantel_parlan {

// Holds the core options by value; every builder below changes this one copy, and Filter reads it
// when it is constructed.
struct FilterOptions::Impl {
    parsing::FilterOptions options;
};

FilterOptions::FilterOptions() : impl_(std::make_unique<Impl>()) {}
FilterOptions::~FilterOptions() = default;
// The copy gets its own Impl, so configuring the copy afterwards leaves the source options as they
// were.
FilterOptions::FilterOptions(const FilterOptions& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
FilterOptions& FilterOptions::operator=(const FilterOptions& other) {
    // Assigns into the Impl this object already owns instead of allocating a new one; the
    // self-check skips copying an Impl onto itself.
    if (this != &other) *impl_ = *other.impl_;
    return *this;
}
FilterOptions::FilterOptions(FilterOptions&& other) noexcept = default;
FilterOptions& FilterOptions::operator=(FilterOptions&& other) noexcept = default;

// Each builder forwards to the core options and returns *this, so calls chain, e.g.
// FilterOptions().vrk4().handle_rag().with_chunk_size(8).
FilterOptions& FilterOptions::vrk3() {
    impl_->options.vrk3();
    return *this;
}
FilterOptions& FilterOptions::vrk4() {
    impl_->options.vrk4();
    return *this;
}
FilterOptions& FilterOptions::vrk5() {
    impl_->options.vrk5();
    return *this;
}
FilterOptions& FilterOptions::handle_rag() {
    impl_->options.handle_rag();
    return *this;
}
FilterOptions& FilterOptions::handle_multi_hop() {
    impl_->options.handle_multi_hop();
    return *this;
}
FilterOptions& FilterOptions::handle_search_query() {
    impl_->options.handle_search_query();
    return *this;
}
// The three stream switches drop the core's "with_" prefix in their public names; the core call
// they make is the with_ form.
FilterOptions& FilterOptions::stream_tool_actions() {
    impl_->options.with_stream_tool_actions();
    return *this;
}
FilterOptions& FilterOptions::stream_processed_params() {
    impl_->options.with_stream_processed_params();
    return *this;
}
FilterOptions& FilterOptions::stream_non_grounded_answer() {
    impl_->options.with_stream_non_grounded_answer();
    return *this;
}
FilterOptions& FilterOptions::with_left_trimmed() {
    impl_->options.with_left_trimmed();
    return *this;
}
FilterOptions& FilterOptions::with_right_trimmed() {
    impl_->options.with_right_trimmed();
    return *this;
}
FilterOptions& FilterOptions::with_chunk_size(std::uint64_t size) {
    impl_->options.with_chunk_size(size);
    return *this;
}
// The stops are taken by value and moved through to the core, so a caller that passes a temporary
// vector pays for no copy.
FilterOptions& FilterOptions::with_inclusive_stops(std::vector<std::string> stops) {
    impl_->options.with_inclusive_stops(std::move(stops));
    return *this;
}
FilterOptions& FilterOptions::with_exclusive_stops(std::vector<std::string> stops) {
    impl_->options.with_exclusive_stops(std::move(stops));
    return *this;
}
FilterOptions& FilterOptions::remove_token(std::string_view token) {
    impl_->options.remove_token(token);
    return *this;
}
FilterOptions& FilterOptions::cofl_decode_xml_text(bool enabled) {
    impl_->options.with_cofl_decode_xml_text(enabled);
    return *this;
}
FilterOptions& FilterOptions::cofl_nested_xml(bool enabled) {
    impl_->options.with_cofl_nested_xml(enabled);
    return *this;
}

// Both conversions run before the options are touched: the first one that fails returns its Error
// and leaves the current document id table in place.
std::optional<Error> FilterOptions::with_message_history(const std::vector<Message>& messages,
                                                         const std::vector<std::string>& documents) {
    auto core_messages = api::to_core(messages);
    if (!core_messages) return core_messages.error();
    // The "documents" argument is passed along with the documents, so a conversion error can say
    // which input was refused.
    auto core_documents = api::documents_to_core(documents, "documents");
    if (!core_documents) return core_documents.error();
    // Only reached when both inputs converted; any table set earlier is replaced.
    impl_->options.with_document_id_table(templating::document_id_table_from_history(*core_messages, *core_documents));
    return std::nullopt;
}

std::optional<Error> FilterOptions::with_message_history_json(std::string_view messages_json,
                                                              std::string_view documents_json) {
    // Parsing both JSON texts and building the table happen in a single call; its Error is
    // returned unchanged.
    auto table = api::document_id_table_from_json(messages_json, documents_json);
    if (!table) return table.error();
    impl_->options.with_document_id_table(std::move(table).value());
    return std::nullopt;
}

struct Filter::Impl {
    parsing::FilterImpl filter;
};

// The core filter is built from the options as they stand now; builder calls made on the options
// after this point do not reach this filter.
Filter::Filter(const FilterOptions& options)
    : impl_(std::make_unique<Impl>(Impl{parsing::FilterImpl(options.impl_->options)})) {}
Filter::~Filter() = default;
Filter::Filter(Filter&& other) noexcept = default;
Filter& Filter::operator=(Filter&& other) noexcept = default;

FilterResult Filter::write_decoded(std::string_view token) {
    // Each call hands the token or text to the core filter and converts the core's result to the
    // public FilterResult with api::from_core.
    return api::from_core(impl_->filter.write_decoded(token));
}
// Asks the core for what it is still holding back from earlier writes.
FilterResult Filter::flush_partials() { return api::from_core(impl_->filter.flush_partials()); }
FilterResult Filter::process_full_text(std::string_view text) {
    return api::from_core(impl_->filter.process_full_text(text));
}
FilterResult Filter::process_full(const std::vector<std::string>& tokens) {
    return api::from_core(impl_->filter.process_full(tokens));
}
bool Filter::finished() const noexcept { return impl_->filter.finished(); }

}  // namespace vantel_parlan
