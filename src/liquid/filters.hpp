// The standard filter library: lookup by name, with the argument counts each filter accepts.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "liquid/value.hpp"

namespace vantel_parlan::liquid {

class RenderContext;

using KeywordArgs = std::vector<std::pair<std::string_view, Value>>;
using FilterImpl = Value (*)(RenderContext& ctx, const Value& input, const ValueList& args, const KeywordArgs& kwargs);

struct FilterFunction {
    std::string_view name;
    std::uint8_t min_args = 0;
    std::uint8_t max_args = 0;
    bool keyword_args = false;
    FilterImpl impl = nullptr;
};

// Null when the engine has no filter of that name.
const FilterFunction* find_filter(std::string_view name);

}  // namespace vantel_parlan::liquid
