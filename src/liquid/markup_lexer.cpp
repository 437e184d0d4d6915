/*
 * Splits the markup inside a tag or output into tokens in one left-to-right pass, skipping ASCII
 * whitespace between them. Each token's text is a view into `s`, so `s` must outlive the returned
 * vector. Every list ends with an End token, and an unterminated quote or an unknown character
 * throws a syntax error tagged with the caller's `line`. markup_kind_name gives the kind names
 * used in messages.
 */
#include "liquid/markup_lexer.hpp"

#include <string>

#include "liquid/engine_error.hpp"
#include "liquid/text_utils.hpp"
#include "text/utf8.hpp"

namespace vantel_parlan::liquid {

namespace {

// The whole character that starts at `at`, for messages: quoting a single byte of a multi-byte
// character would make the message itself invalid UTF-8.
std::string character_at(std::string_view s, std::size_t at) {
    // A zero length means the bytes at `at` do not decode, so the replacement character is quoted
    // instead.
    const text::DecodedChar c = text::decode_char(s, at);
    return c.length != 0 ? std::string(s.substr(at, c.length)) : std::string(text::kReplacementCharacter);
}

}  // namespace

const char* markup_kind_name(MarkupKind kind) {
    switch (kind) {
        case MarkupKind::Id: return "id";
        case MarkupKind::String: return "string";
        case MarkupKind::Number: return "number";
        case MarkupKind::Comparison: return "comparison";
        case MarkupKind::Dot: return "dot";
        case MarkupKind::DotDot: return "dotdot";
        case MarkupKind::Colon: return "colon";
        case MarkupKind::Comma: return "comma";
        case MarkupKind::Pipe: return "pipe";
        case MarkupKind::OpenSquare: return "open_square";
        case MarkupKind::CloseSquare: return "close_square";
        case MarkupKind::OpenRound: return "open_round";
        case MarkupKind::CloseRound: return "close_round";
        case MarkupKind::End: return "end_of_string";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

std::vector<MarkupToken> lex_markup(std::string_view s, std::size_t line) {
    std::vector<MarkupToken> out;
    std::size_t i = 0;
    // A token's text is the half-open slice [start, end) and its offset is `start`.
    auto push = [&](MarkupKind kind, std::size_t start, std::size_t end) {
        out.push_back({kind, s.substr(start, end - start), start});
    };
    while (i < s.size()) {
        char c = s[i];
        if (is_ascii_space(c)) {
            ++i;
            continue;
        }
        std::size_t start = i;
        if (c == '=' && i + 1 < s.size() && s[i + 1] == '=') {
            push(MarkupKind::Comparison, start, i += 2);
        } else if (c == '!' && i + 1 < s.size() && s[i + 1] == '=') {
            push(MarkupKind::Comparison, start, i += 2);
        } else if (c == '<' || c == '>') {
            ++i;
            // Accepts "<=", ">=" and "<>" as two-byte operators; for "<>" the index ends at 2 and
            // the token is "<>".
            if (i < s.size() && (s[i] == '=' || (c == '<' && s[i] == '>'))) ++i;
            push(MarkupKind::Comparison, start, i);
        } else if (c == '\'' || c == '"') {
            // There are no escapes: the next matching quote closes the string, so 'it''s' lexes as
            // two strings.
            auto close = s.find(c, i + 1);
            if (close == std::string_view::npos) throw_syntax(std::string("Unexpected character ") + c, line);
            // The text excludes both quotes, while the offset still points at the opening quote.
            out.push_back({MarkupKind::String, s.substr(i + 1, close - i - 1), start});
            i = close + 1;
        } else if (is_ascii_digit(c) || (c == '-' && i + 1 < s.size() && is_ascii_digit(s[i + 1]))) {
            ++i;
            while (i < s.size() && is_ascii_digit(s[i])) ++i;
            // A fraction needs a digit after the dot, so "1..5" lexes as Number "1", DotDot,
            // Number "5".
            if (i + 1 < s.size() && s[i] == '.' && is_ascii_digit(s[i + 1])) {
                ++i;
                while (i < s.size() && is_ascii_digit(s[i])) ++i;
            }
            push(MarkupKind::Number, start, i);
        } else if (is_ascii_alpha(c) || c == '_') {
            ++i;
            while (i < s.size() && (is_word_char(s[i]) || s[i] == '-')) ++i;
            if (i < s.size() && s[i] == '?') ++i;
            auto word = s.substr(start, i - start);
            // "contains" is an operator only when whitespace follows; at the end of the markup or
            // before '.' it stays an Id.
            bool comparison = word == "contains" && i < s.size() && is_ascii_space(s[i]);
            push(comparison ? MarkupKind::Comparison : MarkupKind::Id, start, i);
        } else if (c == '.') {
            if (i + 1 < s.size() && s[i + 1] == '.') {
                push(MarkupKind::DotDot, start, i += 2);
            } else {
                push(MarkupKind::Dot, start, ++i);
            }
        } else {
            MarkupKind kind;
            switch (c) {
                case ':': kind = MarkupKind::Colon; break;
                case ',': kind = MarkupKind::Comma; break;
                case '|': kind = MarkupKind::Pipe; break;
                case '[': kind = MarkupKind::OpenSquare; break;
                case ']': kind = MarkupKind::CloseSquare; break;
                case '(': kind = MarkupKind::OpenRound; break;
                case ')': kind = MarkupKind::CloseRound; break;
                default: throw_syntax("Unexpected character " + character_at(s, i), line);
            }
            push(kind, start, ++i);
        }
    }
    // The End token has empty text and sits at offset s.size().
    out.push_back({MarkupKind::End, {}, s.size()});
    return out;
}

}  // namespace vantel_parlan::liquid
