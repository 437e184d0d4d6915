#pragma once
// Builds the syntax tree from tokens, bounding nesting depth so hostile templates cannot
// exhaust the stack.
#include <cstddef>
#include <string_view>

#include "jinja/ast.hpp"
#include "jinja/lexer.hpp"
#include "jinja/result.hpp"

namespace vantel_parlan::jinja {

// Names and text of the tree are views into `pool`, which must live as long as the tree.
Result<Body> parse_template(std::string_view source, const LexerOptions& options, std::size_t max_depth,
                            TextPool& pool);

}  // namespace vantel_parlan::jinja
