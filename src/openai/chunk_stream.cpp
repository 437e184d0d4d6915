/*
 * Turns the filter's aggregated results into OpenAI-style chat completion output: a stream of
 * chunks through `ChunkStream`, or one assistant message through `assistant_message`. `take`
 * gathers tool-call fragments by their index into `calls_`, in order of first appearance.
 * `tool_call_entries` then announces each call once in order, and after that sends only newly
 * arrived arguments. Each `push` yields at most one chunk. `finish` flushes what is left,
 * introduces any calls still waiting and ends with a finish-reason chunk. After `finish`, both
 * `push` and `finish` return nothing.
 */
#include "openai/chunk_stream.hpp"

#include <utility>

#include "parsing/records_json.hpp"

namespace vantel_parlan::openai {

namespace {

// The `index` key goes in first, so the ordered JSON lists it ahead of the citation's own fields;
// a citation field also named "index" would overwrite it.
Json citation_entry(const parsing::FilterCitation& citation, std::uint64_t index) {
    Json fields = parsing::to_json(citation);
    Json entry = {{"index", index}};
    for (auto& member : fields.items()) entry[member.key()] = std::move(member.value());
    return entry;
}

}  // namespace

// For example, position 2 gives "call_2".
std::string fallback_call_id(std::size_t index) { return "call_" + std::to_string(index); }

ChunkStream::ChunkStream(ChunkStreamOptions options) : options_(std::move(options)) {}

void ChunkStream::take(const parsing::FilterAggregatedResult& result) {
    for (const parsing::AccumulatedToolCall& fragment : result.tool_calls) {
        // `call_at_` maps a fragment's index to its position in `calls_`, so a new index is
        // appended and a repeated index finds its earlier call.
        auto [it, inserted] = call_at_.try_emplace(fragment.index, calls_.size());
        if (inserted) calls_.emplace_back();
        Call& call = calls_[it->second];
        // The readers send an id or a name whole, once; a later one replaces it as the filter's
        // own aggregation does, but a call already introduced keeps what clients were told.
        if (!call.introduced) {
            if (!fragment.id.empty()) call.id = fragment.id;
            if (!fragment.name.empty()) call.name = fragment.name;
        }
        // Arguments always accumulate in `held`, whether or not the call has been introduced;
        // `tool_call_entries` sends them and clears them.
        call.held += fragment.arguments;
    }
}

Json ChunkStream::tool_call_entries(bool closing) {
    Json entries = Json::array();
    for (std::size_t position = 0; position < calls_.size(); ++position) {
        Call& call = calls_[position];
        if (!call.introduced) {
            // Only the next call in order may be introduced, and only once it is known by name and
            // id (at the end of the stream, with what it has).
            if (position != introduced_ || (!closing && (call.id.empty() || call.name.empty()))) break;
            if (call.id.empty()) call.id = fallback_call_id(position);
            call.introduced = true;
            ++introduced_;
            entries.push_back({{"index", position},
                               {"id", call.id},
                               {"type", "function"},
                               {"function", {{"name", call.name}, {"arguments", std::move(call.held)}}}});
        } else if (!call.held.empty()) {
            Json entry = {{"index", position}};
            if (options_.repeat_call_identity) {
                entry["id"] = call.id;
                entry["type"] = "function";
                entry["function"] = {{"name", call.name}, {"arguments", std::move(call.held)}};
            } else {
                entry["function"] = {{"arguments", std::move(call.held)}};
            }
            entries.push_back(std::move(entry));
        }
        call.held.clear();
    }
    return entries;
}

// Every chunk carries exactly one choice, at index 0.
Json ChunkStream::chunk(Json delta, const Json& finish_reason) const {
    Json choice = {{"index", 0}, {"delta", std::move(delta)}, {"logprobs", nullptr}, {"finish_reason", finish_reason}};
    return {{"id", options_.id},
            {"object", "chat.completion.chunk"},
            {"created", options_.created},
            {"model", options_.model},
            {"choices", Json::array({std::move(choice)})}};
}

std::vector<Json> ChunkStream::push(const parsing::FilterAggregatedResult& result) {
    if (finished_) return {};
    take(result);
    Json delta = Json::object();
    if (!role_sent_) delta["role"] = "assistant";
    if (result.content) delta["content"] = *result.content;
    if (result.reasoning) delta["reasoning_content"] = *result.reasoning;
    Json calls = tool_call_entries(false);
    if (!calls.empty()) delta["tool_calls"] = std::move(calls);
    if (!result.citations.empty()) {
        Json citations = Json::array();
        // `citations_sent_` numbers citations consecutively across the whole stream, not per
        // chunk.
        for (const auto& citation : result.citations) citations.push_back(citation_entry(citation, citations_sent_++));
        delta["citations"] = std::move(citations);
    }
    // A delta with only the role waits for something to go with it.
    if (delta.empty() || (delta.size() == 1 && !role_sent_)) return {};
    role_sent_ = true;
    std::vector<Json> out;
    out.push_back(chunk(std::move(delta), nullptr));
    return out;
}

std::vector<Json> ChunkStream::finish(const parsing::FilterAggregatedResult& rest,
                                      const std::optional<std::string>& finish_reason) {
    if (finished_) return {};
    std::vector<Json> out = push(rest);
    Json calls = tool_call_entries(true);
    if (!calls.empty()) {
        Json delta = Json::object();
        if (!role_sent_) delta["role"] = "assistant";
        delta["tool_calls"] = std::move(calls);
        role_sent_ = true;
        out.push_back(chunk(std::move(delta), nullptr));
    }
    Json last = Json::object();
    if (!role_sent_) last["role"] = "assistant";
    // Without an explicit reason, the stream ends with "tool_calls" if any call was ever seen,
    // otherwise with "stop". The last chunk's delta is empty, or only the role if nothing was sent
    // before.
    const std::string reason = finish_reason ? *finish_reason : (calls_.empty() ? "stop" : "tool_calls");
    out.push_back(chunk(std::move(last), reason));
    finished_ = true;
    return out;
}

// Builds the single, non-streamed message. Content is null when absent, a missing id falls back to
// the call's position, and citations carry no index.
Json assistant_message(const parsing::FilterAggregatedResult& result) {
    Json message = {{"role", "assistant"}, {"content", result.content ? Json(*result.content) : Json(nullptr)}};
    if (result.reasoning) message["reasoning_content"] = *result.reasoning;
    if (!result.tool_calls.empty()) {
        Json calls = Json::array();
        for (const auto& call : result.tool_calls) {
            const std::size_t index = calls.size();
            calls.push_back({{"id", call.id.empty() ? fallback_call_id(index) : call.id},
                             {"type", "function"},
                             {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
        }
        message["tool_calls"] = std::move(calls);
    }
    if (!result.citations.empty()) {
        Json citations = Json::array();
        for (const auto& citation : result.citations) citations.push_back(parsing::to_json(citation));
        message["citations"] = std::move(citations);
    }
    return message;
}

}  // namespace vantel_parlan::openai
