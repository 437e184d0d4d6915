// Turns template source into the syntax tree, with the line of every syntax error.
#pragma once

#include <memory>
#include <string_view>

#include "liquid/liquid.hpp"
#include "liquid/syntax_tree.hpp"

namespace vantel_parlan::liquid {

// Throws EngineError on a syntax error. The tree borrows `source`, which must outlive it.
std::unique_ptr<ParsedTemplate> parse_template(std::string_view source, const Limits& limits);

}  // namespace vantel_parlan::liquid
