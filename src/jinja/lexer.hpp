#pragma once
// Splits a template into text and tag tokens. Whitespace control (the - and + markers,
// trim_blocks, lstrip_blocks, the trailing newline) is settled here, so the parser only sees
// text that is printed as it is.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/result.hpp"

namespace vantel_parlan::jinja {

struct LexerOptions {
    bool trim_blocks = false;
    bool lstrip_blocks = false;
    bool keep_trailing_newline = false;
};

enum class TokenType : std::uint8_t {
    Text,
    VariableBegin,
    VariableEnd,
    BlockBegin,
    BlockEnd,
    Name,
    String,
    Integer,
    Float,
    Operator,
    End,
};

struct Token {
    TokenType type;
    std::string_view text;  // text, name, operator, or decoded string literal (see TokenList)
    std::int64_t integer = 0;
    double number = 0;
    std::size_t line = 1;
    std::size_t column = 1;
};

// The tokens of one template. Their text refers to the normalised source and to the decoded
// string literals kept here (views, so that a token is small and the list grows by plain
// copies): the tokens are valid as long as the list.
struct TokenList {
    std::vector<Token> tokens;
    std::unique_ptr<const std::string> source;
    std::deque<std::string> decoded;
};

Result<TokenList> tokenize(std::string_view source, const LexerOptions& options);

}  // namespace vantel_parlan::jinja
