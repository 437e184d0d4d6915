#pragma once
// How parlan writes JSON results.
#include <string>

#include <nlohmann/json.hpp>

namespace vantel_parlan::tools {

// JSON text of a result; `indent` < 0 writes one line. Text is written as UTF-8, not escaped to
// ASCII. A generation that is not valid UTF-8 passes through the filter as it is; its broken
// bytes are written as U+FFFD so that the output stays valid JSON.
inline std::string dump_json(const nlohmann::ordered_json& value, int indent = -1) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantel_parlan::tools
