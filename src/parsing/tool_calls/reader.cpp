#include "parsing/tool_calls/reader.hpp"

namespace vantel_parlan::parsing {

HandlerResult ToolCallReader::read(std::string_view text) {
    // A read that an allocation failure cut short leaves nothing behind for the next one.
    sink_.clear();
    begin_read();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Step done = step(text.substr(pos));
        pos += done.consumed;
        if (!done.proceed) break;
        after_progress();
    }
    end_read();
    return {sink_.take(), pos};
}

}  // namespace vantel_parlan::parsing
