#pragma once
// The shape every tool-call reader shares. A reader is a state machine over the text of tool-call
// sections: one step reads what its current state can decide from the front of the pending text
// and says how many bytes it consumed; the driver (read) steps it until it makes no progress.
// What a reader finds it hands to its sink as tool-call deltas. A new tool-call syntax is one
// reader: a subclass that implements step() and discard_pending().
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "parsing/records.hpp"

namespace vantel_parlan::parsing {

// Collects the deltas of one read, each stamped with the index of the call it belongs to.
class ToolCallDeltaSink {
public:
    void push(std::size_t tool_index, FilterToolCallDelta delta) {
        delta.index = tool_index;
        FilterOutput output;
        output.tool_call_delta = std::move(delta);
        outputs_.push_back(std::move(output));
    }

    // Hands over what was collected and starts empty.
    std::vector<FilterOutput> take() noexcept { return std::exchange(outputs_, {}); }
    void clear() noexcept { outputs_.clear(); }

private:
    std::vector<FilterOutput> outputs_;
};

class ToolCallReader {
public:
    virtual ~ToolCallReader() = default;

    // Reads pending section text (valid UTF-8); returns the deltas and the bytes consumed. The
    // state lives for the whole generation, so a later section continues the tool-call indices.
    HandlerResult read(std::string_view text);

    // The next text will not be the pending text extended (see ToolCallParser::discard_pending):
    // whatever the reader learned about the text it left pending no longer holds.
    virtual void discard_pending() noexcept = 0;

    std::size_t tool_index() const noexcept { return tool_index_; }

protected:
    // What one step did: bytes consumed, and whether reading goes on after them.
    struct Step {
        std::size_t consumed = 0;
        bool proceed = false;
    };

    // One step from the front of `rest` (never empty) in the current state.
    virtual Step step(std::string_view rest) = 0;
    // Before the first step of a read: what the last read learned about the text it left pending
    // holds only if the state it was learned in is still the current one.
    virtual void begin_read() {}
    // After a step that proceeds: the state moved on, so what was learned is dropped.
    virtual void after_progress() {}
    // When the read stops.
    virtual void end_read() {}

    void push_delta(FilterToolCallDelta delta) { sink_.push(tool_index_, std::move(delta)); }

    std::size_t tool_index_ = 0;

private:
    ToolCallDeltaSink sink_;
};

}  // namespace vantel_parlan::parsing
