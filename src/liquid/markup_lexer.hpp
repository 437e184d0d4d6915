// Splits the markup inside a tag or output into expression tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vantel_parlan::liquid {

enum class MarkupKind : std::uint8_t {
    Id,
    String,
    Number,
    Comparison,
    Dot,
    DotDot,
    Colon,
    Comma,
    Pipe,
    OpenSquare,
    CloseSquare,
    OpenRound,
    CloseRound,
    End,
};

struct MarkupToken {
    MarkupKind kind = MarkupKind::End;
    std::string_view text;   // String: without its quotes
    std::size_t offset = 0;  // where the token starts in the markup
};

// Throws EngineError (a syntax error at `line`) on a character no token can start with.
std::vector<MarkupToken> lex_markup(std::string_view markup, std::size_t line);

const char* markup_kind_name(MarkupKind kind);

}  // namespace vantel_parlan::liquid
