#pragma once
// The filter's results in the shape chat-completion clients read: each write's result becomes at
// most one "chat.completion.chunk" object, the end of the stream a chunk with the finish reason,
// and a whole generation one assistant message.
//
// The tool-call contract clients rely on, held here once for every host:
// - each call has one `index`, numbered 0, 1, 2 in the order calls appear, the same in every chunk;
// - one chunk holds at most one entry per index;
// - `id`, `type` ("function") and `function.name` come on a call's first entry (on every entry
//   with `repeat_call_identity`), and that entry comes only once both id and name are known:
//   argument bytes written before then are held and sent with it, never dropped;
// - a call is introduced only after every call before it, so indices appear in order;
// - the concatenation of a call's `function.arguments` fragments is its arguments text exactly.
// A call whose id never came is given "call_" + its index when the stream ends, in the stream and
// in the whole message alike.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "parsing/records.hpp"

namespace vantel_parlan::openai {

using Json = nlohmann::ordered_json;

struct ChunkStreamOptions {
    std::string id;            // the completion id every chunk carries
    std::string model;         // the model name every chunk carries
    std::int64_t created = 0;  // Unix time in seconds
    // Repeat a call's id, type and name on every entry of it, for clients that validate each
    // chunk on its own. The stock accumulators append repeated strings, so it is off by default.
    bool repeat_call_identity = false;
};

class ChunkStream {
public:
    explicit ChunkStream(ChunkStreamOptions options);

    // The chunk of one write's result, or nothing when the result carries nothing to send.
    std::vector<Json> push(const parsing::FilterAggregatedResult& result);

    // The chunks of the flush's result, then the last chunk with the finish reason: the given
    // one, else "tool_calls" when a call was sent and "stop" otherwise. Later calls return nothing.
    std::vector<Json> finish(const parsing::FilterAggregatedResult& rest,
                             const std::optional<std::string>& finish_reason = std::nullopt);

    bool finished() const noexcept { return finished_; }

private:
    struct Call {
        std::string id;
        std::string name;
        std::string held;  // argument bytes not yet sent
        bool introduced = false;
    };

    void take(const parsing::FilterAggregatedResult& result);
    Json tool_call_entries(bool closing);
    Json chunk(Json delta, const Json& finish_reason) const;

    ChunkStreamOptions options_;
    std::vector<Call> calls_;                                 // in order of first appearance
    std::unordered_map<std::uint64_t, std::size_t> call_at_;  // filter index -> position in calls_
    std::size_t introduced_ = 0;
    std::uint64_t citations_sent_ = 0;
    bool role_sent_ = false;
    bool finished_ = false;
};

// The whole generation's assistant message: role, content (null when there is none),
// reasoning_content and citations when there are any, tool_calls when there are any.
Json assistant_message(const parsing::FilterAggregatedResult& result);

// The id a call without one is given.
std::string fallback_call_id(std::size_t index);

}  // namespace vantel_parlan::openai
