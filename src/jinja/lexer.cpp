/*
 * Turns a template into a flat token list in one left-to-right pass. run finds each tag opener and
 * emits the text before it, after whitespace control, then hands off to lex_raw, lex_comment or
 * lex_tag; each returns the offset where plain text resumes. The flag line_starting is passed
 * through those calls so lstrip_blocks knows whether the next text begins a line. Tokens hold
 * views into the newline-normalised source owned by the Lexer, or into decoded_ for escaped
 * strings, and both are moved into the returned TokenList. Errors are thrown as SyntaxError with a
 * byte offset, which tokenize turns into a line and column.
 */
#include "jinja/lexer.hpp"

#include <cerrno>
#include <cstdlib>

#include "jinja/python_text.hpp"
#include "text/utf8.hpp"

namespace vantel_parlan::jinja {
namespace {

// Thrown inside Lexer and caught only by tokenize; offset is a byte offset into the
// newline-normalised source and is converted to line and column there.
struct SyntaxError {
    std::string message;
    std::size_t offset;
};

// Python's \s on one character of well-formed UTF-8 at pos; returns its length or 0.
std::size_t space_length(std::string_view s, std::size_t pos) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    // ASCII bytes are classified directly; a multibyte sequence is decoded first, and one that
    // does not decode (length 0) counts as not a space, so callers stop there.
    if (b < 0x80) return is_python_space(b) ? 1 : 0;
    auto d = text::decode_char(s, pos);
    if (d.length == 0) return 0;
    return is_python_space(d.code_point) ? d.length : 0;
}

// Returns the first offset at or after pos that is not a Python space, or s.size(); used to eat
// whitespace after `-` markers and between tokens of a tag.
std::size_t skip_spaces(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        std::size_t n = space_length(s, pos);
        if (n == 0) break;
        pos += n;
    }
    return pos;
}

// Drops trailing Python whitespace one code point at a time, working back from the end.
std::string_view rstrip(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last code point,
        // so a multibyte space is tested whole.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        // Stops unless the whole last code point is one space; an invalid sequence gives 0 and
        // ends the strip.
        if (space_length(s, start) != end - start) break;
        end = start;
    }
    return s.substr(0, end);
}

// True only for a non-empty run of spaces; for empty text apply_left_strip keeps the text, which
// is the same result anyway.
bool all_spaces(std::string_view s) {
    std::size_t pos = skip_spaces(s, 0);
    return !s.empty() && pos == s.size();
}

// Names are ASCII only; any other byte inside a tag ends in the unexpected-char error of lex_tag.
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_dec(char c) { return c >= '0' && c <= '9'; }

// One-shot tokenizer: construct it, then call run once; tokens_, decoded_ and owned_ are moved out
// at the end, and the line and column cursor only moves forward.
class Lexer {
public:
    // owned_ is declared before src_, so it is initialised first and src_ views the heap string;
    // the heap allocation keeps that address fixed when the pointer is later moved into the
    // TokenList.
    Lexer(std::string source, const LexerOptions& options)
        : owned_(std::make_unique<const std::string>(std::move(source))), src_(*owned_), options_(options) {}

    TokenList run() {
        std::string_view s = src_;
        std::size_t pos = 0;
        // True when the next text begins at a line start: the template start, or just after a tag
        // that ended with a newline.
        bool line_starting = true;
        while (pos < s.size()) {
            std::size_t tag = find_tag(pos);
            if (tag == std::string_view::npos) {
                emit_text(s.substr(pos), pos);
                break;
            }
            char kind = s[tag + 1];
            // A `-` or `+` right after the opener is the left whitespace-control marker and acts
            // on the text before the tag: `a  {%- if %}` drops the two spaces.
            char sign = tag + 2 < s.size() && (s[tag + 2] == '-' || s[tag + 2] == '+') ? s[tag + 2] : '\0';
            std::string_view text = s.substr(pos, tag - pos);
            // Variable tags (`{{`) are never stripped by lstrip_blocks; a `-` marker still strips
            // before them.
            text = apply_left_strip(text, sign, kind != '{', line_starting);
            emit_text(text, pos);
            // Skips the opener and its marker; after is where the tag's content starts.
            std::size_t after = tag + 2 + (sign ? 1 : 0);
            if (kind == '%') {
                // Raw is tried before generic block lexing because its body must not be tokenized.
                std::size_t raw_end = match_raw_begin(after);
                if (raw_end != std::string_view::npos) {
                    pos = lex_raw(raw_end, line_starting);
                    continue;
                }
            }
            if (kind == '#') {
                pos = lex_comment(after, tag, line_starting);
                continue;
            }
            pos = lex_tag(kind, tag, after, line_starting);
        }
        // The End token has empty text and sits at the end of the source, so the parser always
        // finds a terminator.
        push(TokenType::End, "", s.size());
        return TokenList{std::move(tokens_), std::move(owned_), std::move(decoded_)};
    }

private:
    // Finds the next `{{`, `{%` or `{#`. A lone `{` is text, and a `{` as the last byte returns
    // npos, so the rest is emitted as text.
    std::size_t find_tag(std::size_t from) const {
        std::string_view s = src_;
        while (true) {
            std::size_t p = s.find('{', from);
            if (p == std::string_view::npos || p + 1 >= s.size()) return std::string_view::npos;
            char c = s[p + 1];
            if (c == '{' || c == '%' || c == '#') return p;
            from = p + 1;
        }
    }

    // `-` removes all trailing whitespace, newlines included; `+` turns lstrip_blocks off for this
    // tag. Otherwise, under lstrip_blocks, only the spaces after the last newline go, and only
    // when nothing else is on that line: `a\n  ` becomes `a\n`, while `  ` stays when the previous
    // tag ended mid-line.
    std::string_view apply_left_strip(std::string_view text, char sign, bool strippable, bool line_starting) const {
        if (sign == '-') return rstrip(text);
        if (sign == '+' || !options_.lstrip_blocks || !strippable) return text;
        std::size_t nl = text.rfind('\n');
        std::size_t l_pos = nl == std::string_view::npos ? 0 : nl + 1;
        if ((l_pos > 0 || line_starting) && all_spaces(text.substr(l_pos))) return text.substr(0, l_pos);
        return text;
    }

    // Empty text yields no token.
    void emit_text(std::string_view text, std::size_t offset) {
        if (!text.empty()) push(TokenType::Text, text, offset);
    }

    void push(TokenType type, std::string_view text, std::size_t offset) {
        Token t{type, text};
        locate(offset, t.line, t.column);
        tokens_.push_back(std::move(t));
    }

    // Tokens arrive in source order, so the position is advanced, never recomputed.
    void locate(std::size_t offset, std::size_t& line, std::size_t& column) {
        // Columns count code points, since continuation bytes are skipped. The cursor never moves
        // back, so an offset earlier than the last one located gets the later position.
        while (line_offset_ < offset && line_offset_ < src_.size()) {
            char c = src_[line_offset_];
            if (c == '\n') {
                ++line_;
                column_ = 1;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                ++column_;
            }
            ++line_offset_;
        }
        line = line_;
        column = column_;
    }

    // `{% raw %}` (with optional markers); returns the offset after its closing tag.
    std::size_t match_raw_begin(std::size_t after) const {
        std::string_view s = src_;
        // Spaces are allowed around `raw`. A closing `-%}` also swallows the whitespace after it,
        // so the raw body starts at the next non-space.
        std::size_t p = skip_spaces(s, after);
        if (s.substr(p, 3) != "raw") return std::string_view::npos;
        p = skip_spaces(s, p + 3);
        if (s.substr(p, 3) == "-%}") return skip_spaces(s, p + 3);
        if (s.substr(p, 2) == "%}") return p + 2;
        return std::string_view::npos;
    }

    // start is the first byte of the raw body. Every `{%` is checked for `endraw` followed by a
    // closing delimiter; any other `{%` is body text.
    std::size_t lex_raw(std::size_t start, bool& line_starting) {
        std::string_view s = src_;
        // Whether the raw opening tag ended on a newline decides whether the body starts a line,
        // which lstrip_blocks needs before endraw.
        line_starting = start > 0 && s[start - 1] == '\n';
        std::size_t from = start;
        while (true) {
            std::size_t p = s.find("{%", from);
            // The error points at the start of the body.
            if (p == std::string_view::npos) throw SyntaxError{"Missing end of raw directive", start};
            std::size_t q = p + 2;
            char sign = q < s.size() && (s[q] == '-' || s[q] == '+') ? s[q] : '\0';
            if (sign) ++q;
            q = skip_spaces(s, q);
            if (s.substr(q, 6) == "endraw") {
                q = skip_spaces(s, q + 6);
                std::size_t end = std::string_view::npos;
                if (s.substr(q, 3) == "+%}") {
                    end = q + 3;
                } else if (s.substr(q, 3) == "-%}") {
                    end = skip_spaces(s, q + 3);
                } else if (s.substr(q, 2) == "%}") {
                    end = q + 2;
                    if (options_.trim_blocks && end < s.size() && s[end] == '\n') ++end;
                }
                if (end != std::string_view::npos) {
                    // The endraw tag's own marker strips the end of the body, as it would the text
                    // before any block tag.
                    std::string_view text = apply_left_strip(s.substr(start, p - start), sign, true, line_starting);
                    emit_text(text, start);
                    line_starting = s[end - 1] == '\n';
                    return end;
                }
            }
            // Resumes one byte later, so a `{%` starting inside the rejected one is still found.
            from = p + 1;
        }
    }

    std::size_t lex_comment(std::size_t after, std::size_t tag, bool& line_starting) {
        std::string_view s = src_;
        std::size_t p = s.find("#}", after);
        if (p == std::string_view::npos) throw SyntaxError{"Missing end of comment tag", tag};
        std::size_t end = p + 2;
        // p > after keeps the opener's marker from being read as the closing one: in `{#-#}` the
        // `-` sits at after and p == after, so before is '\0'.
        char before = p > after ? s[p - 1] : '\0';
        if (before == '-') {
            end = skip_spaces(s, end);
        } else if (before != '+' && options_.trim_blocks && end < s.size() && s[end] == '\n') {
            ++end;
        }
        line_starting = s[end - 1] == '\n';
        return end;
    }

    // Emits a begin token, then names, numbers, strings and operators until the end delimiter.
    // balance holds the closer expected for each open bracket, and the end delimiter is only
    // recognised while it is empty: in `{{ {'a':1}}}` the first `}` after 1 closes the dict and
    // the last two end the tag.
    std::size_t lex_tag(char kind, std::size_t tag, std::size_t pos, bool& line_starting) {
        std::string_view s = src_;
        bool block = kind == '%';
        push(block ? TokenType::BlockBegin : TokenType::VariableBegin, "", tag);
        std::vector<char> balance;
        while (true) {
            if (pos >= s.size())
                throw SyntaxError{block ? "unexpected end of template, expected end of block"
                                        : "unexpected end of template, expected end of print statement",
                                  pos};
            if (balance.empty()) {
                std::size_t end = match_tag_end(block, pos);
                if (end != std::string_view::npos) {
                    // The end token is located at the delimiter start, not after it.
                    push(block ? TokenType::BlockEnd : TokenType::VariableEnd, "", pos);
                    line_starting = s[end - 1] == '\n';
                    return end;
                }
            }
            char c = s[pos];
            // Whitespace inside a tag is skipped and produces no token.
            std::size_t sp = space_length(s, pos);
            if (sp) {
                pos += sp;
                continue;
            }
            if (is_dec(c)) {
                pos = lex_number(pos);
                continue;
            }
            if (is_name_start(c)) {
                std::size_t e = pos + 1;
                while (e < s.size() && is_name_char(s[e])) ++e;
                push(TokenType::Name, s.substr(pos, e - pos), pos);
                pos = e;
                continue;
            }
            if (c == '\'' || c == '"') {
                pos = lex_string(pos);
                continue;
            }
            // Two-character operators are tried before single ones, so `**` is not read as two
            // `*`.
            static constexpr std::string_view two[] = {"**", "//", "==", "!=", ">=", "<="};
            bool matched = false;
            for (auto op : two) {
                if (s.substr(pos, 2) == op) {
                    push(TokenType::Operator, s.substr(pos, 2), pos);
                    pos += 2;
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
            if (std::string_view("+-/*%~[](){}><=.:|,;").find(c) == std::string_view::npos) {
                // The message quotes the whole UTF-8 character, or a single byte when it does not
                // decode.
                std::size_t len = text::decode_char(s, pos).length;
                throw SyntaxError{"unexpected char '" + std::string(s.substr(pos, len ? len : 1)) + "'", pos};
            }
            if (c == '(' || c == '[' || c == '{') {
                balance.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
            } else if (c == ')' || c == ']' || c == '}') {
                if (balance.empty()) throw SyntaxError{std::string("unexpected '") + c + "'", pos};
                char expected = balance.back();
                balance.pop_back();
                if (expected != c)
                    throw SyntaxError{std::string("unexpected '") + c + "', expected '" + expected + "'", pos};
            }
            push(TokenType::Operator, s.substr(pos, 1), pos);
            ++pos;
        }
    }

    // Returns the offset after the closing delimiter with right whitespace control applied, or
    // npos. For blocks, `+%}` ignores trim_blocks, `-%}` eats all whitespace after it and `%}`
    // drops one newline under trim_blocks. Variable tags know only `-}}` and `}}`, and trim_blocks
    // does not apply to them.
    std::size_t match_tag_end(bool block, std::size_t pos) const {
        std::string_view s = src_;
        if (block) {
            if (s.substr(pos, 3) == "+%}") return pos + 3;
            if (s.substr(pos, 3) == "-%}") return skip_spaces(s, pos + 3);
            if (s.substr(pos, 2) == "%}") {
                std::size_t end = pos + 2;
                if (options_.trim_blocks && end < s.size() && s[end] == '\n') ++end;
                return end;
            }
            return std::string_view::npos;
        }
        if (s.substr(pos, 3) == "-}}") return skip_spaces(s, pos + 3);
        if (s.substr(pos, 2) == "}}") return pos + 2;
        return std::string_view::npos;
    }

    // Digits with optional single underscores between them.
    std::size_t digits(std::size_t pos, bool (*ok)(char)) const {
        std::string_view s = src_;
        std::size_t start = pos;
        while (pos < s.size()) {
            if (ok(s[pos])) {
                ++pos;
            } else if (s[pos] == '_' && pos > start && pos + 1 < s.size() && ok(s[pos + 1])) {
                ++pos;
            } else {
                break;
            }
        }
        return pos;
    }

    std::size_t lex_number(std::size_t pos) {
        std::string_view s = src_;
        auto clean = [](std::string_view t) {
            std::string out;
            for (char ch : t)
                if (ch != '_') out += ch;
            return out;
        };
        // A number straight after `.` is an attribute index, so no fraction is read: `a.1.2` gives
        // `1`, `.`, `2`, not the float `1.2`.
        bool after_dot = pos > 0 && s[pos - 1] == '.';
        std::size_t int_end = digits(pos, is_dec);
        if (!after_dot) {
            std::size_t e = int_end;
            bool is_float = false;
            // A fraction needs a digit after the dot, so `1.` is the integer 1 followed by `.`.
            if (e + 1 < s.size() && s[e] == '.' && is_dec(s[e + 1])) {
                e = digits(e + 1, is_dec);
                is_float = true;
            }
            // The exponent is taken only when digits follow it: `1e` stays the integer 1 followed
            // by the name `e`.
            if (e < s.size() && (s[e] == 'e' || s[e] == 'E')) {
                std::size_t x = e + 1;
                if (x < s.size() && (s[x] == '+' || s[x] == '-')) ++x;
                if (x < s.size() && is_dec(s[x])) {
                    e = digits(x, is_dec);
                    is_float = true;
                }
            }
            if (is_float) {
                Token t{TokenType::Float, s.substr(pos, e - pos)};
                // Underscores are removed before strtod; the token text keeps them.
                t.number = std::strtod(clean(t.text).c_str(), nullptr);
                tokens_.push_back(std::move(t));
                locate(pos, tokens_.back().line, tokens_.back().column);
                return e;
            }
        }
        int base = 10;
        std::size_t start = pos, end = int_end;
        if (s[pos] == '0' && pos + 1 < s.size()) {
            // `| 0x20` folds the prefix letter to lower case, so `0X1F`, `0O7` and `0B1` are
            // accepted.
            char p = static_cast<char>(s[pos + 1] | 0x20);
            bool (*ok)(char) = nullptr;
            if (p == 'x') {
                base = 16;
                ok = [](char ch) { return is_dec(ch) || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f'); };
            } else if (p == 'o') {
                base = 8;
                ok = [](char ch) { return ch >= '0' && ch <= '7'; };
            } else if (p == 'b') {
                base = 2;
                ok = [](char ch) { return ch == '0' || ch == '1'; };
            }
            if (ok) {
                std::size_t q = pos + 2;
                // One underscore may follow the prefix, as in `0x_ff`.
                if (q < s.size() && s[q] == '_') ++q;
                end = digits(q, ok);
                // A prefix with no digits, such as `0x`, is an error.
                if (end == q) throw SyntaxError{"invalid integer literal", pos};
                start = pos + 2;
            }
        }
        std::string digits_text = clean(s.substr(start, end - start));
        errno = 0;
        // strtoll sets errno to ERANGE on overflow, and errno is cleared first so a stale value is
        // not misread: `9223372036854775808` fails.
        long long value = std::strtoll(digits_text.c_str(), nullptr, base);
        if (errno == ERANGE) throw SyntaxError{"integer literal too large", pos};
        // Token text spans the prefix and underscores; only the value comes from the cleaned
        // digits.
        Token t{TokenType::Integer, s.substr(pos, end - pos)};
        t.integer = value;
        tokens_.push_back(std::move(t));
        locate(pos, tokens_.back().line, tokens_.back().column);
        return end;
    }

    // Decodes a quoted literal with Python escapes into out; escaped records whether out can
    // differ from the source slice.
    std::size_t lex_string(std::size_t pos) {
        std::string_view s = src_;
        char quote = s[pos];
        std::size_t p = pos + 1;
        std::string out;
        bool escaped = false;
        while (true) {
            if (p >= s.size()) throw SyntaxError{"unexpected end of string", pos};
            char c = s[p];
            if (c == quote) break;
            if (c != '\\') {
                out += c;
                ++p;
                continue;
            }
            if (p + 1 >= s.size()) throw SyntaxError{"unexpected end of string", pos};
            escaped = true;
            char e = s[p + 1];
            p += 2;
            auto hex = [&](std::size_t n) {
                if (p + n > s.size()) throw SyntaxError{"truncated \\x escape in string", pos};
                std::uint32_t v = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    char h = s[p + i];
                    int d = is_dec(h) ? h - '0' : ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') ? (h | 0x20) - 'a' + 10 : -1;
                    if (d < 0) throw SyntaxError{"truncated escape in string", pos};
                    v = v * 16 + static_cast<std::uint32_t>(d);
                }
                p += n;
                if (v > 0x10FFFF) throw SyntaxError{"illegal Unicode character in string", pos};
                text::append_code_point(out, v);
            };
            switch (e) {
                // A backslash before a newline is a line continuation and adds nothing.
                case '\n': break;
                case '\\': out += '\\'; break;
                case '\'': out += '\''; break;
                case '"': out += '"'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'v': out += '\v'; break;
                case 'x': hex(2); break;
                case 'u': hex(4); break;
                case 'U': hex(8); break;
                default:
                    // An octal escape takes up to three digits in all: `\101` is one code point,
                    // and `\1018` stops before the 8.
                    if (e >= '0' && e <= '7') {
                        std::uint32_t v = static_cast<std::uint32_t>(e - '0');
                        for (int i = 0; i < 2 && p < s.size() && s[p] >= '0' && s[p] <= '7'; ++i, ++p)
                            v = v * 8 + static_cast<std::uint32_t>(s[p] - '0');
                        text::append_code_point(out, v);
                    } else {
                        // Unknown escapes keep their backslash, so `\q` stays two characters.
                        out += '\\';
                        out += e;
                    }
            }
        }
        // A literal without escapes is its own source text; only decoded ones are kept apart.
        Token t{TokenType::String,
                escaped ? std::string_view(decoded_.emplace_back(std::move(out))) : s.substr(pos + 1, p - pos - 1)};
        tokens_.push_back(std::move(t));
        locate(pos, tokens_.back().line, tokens_.back().column);
        return p + 1;
    }

    // Heap copy of the normalised source, moved into the TokenList at the end of run.
    std::unique_ptr<const std::string> owned_;
    std::string_view src_;
    LexerOptions options_;
    std::vector<Token> tokens_;
    // A deque, because emplace_back never moves existing strings, so views into earlier elements
    // stay valid.
    std::deque<std::string> decoded_;
    // Cursor of locate: the line and column reached at byte line_offset_.
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    std::size_t line_offset_ = 0;
};

// Rewrites `\r\n` and a lone `\r` as `\n`, then drops one trailing newline unless
// keep_trailing_newline is set. For example, `a\r\n\r\n` becomes `a\n\n` and then `a\n`.
std::string normalize_newlines(std::string_view source, bool keep_trailing_newline) {
    std::string out;
    if (source.find('\r') == std::string_view::npos) {
        out.assign(source);  // the usual case: nothing to rewrite, one copy
        if (!keep_trailing_newline && !out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        char c = source[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    if (!keep_trailing_newline && !out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

Result<TokenList> tokenize(std::string_view source, const LexerOptions& options) {
    // Offsets, lines and columns all refer to the normalised text, not to the raw input.
    Lexer lexer(normalize_newlines(source, options.keep_trailing_newline), options);
    try {
        return lexer.run();
    } catch (const SyntaxError& e) {
        Error error{e.message};
        // The error offset is into normalised text, so the same text is rebuilt to count lines in.
        std::string normalized = normalize_newlines(source, options.keep_trailing_newline);
        std::size_t line = 1, line_start = 0;
        for (std::size_t i = 0; i < e.offset && i < normalized.size(); ++i) {
            if (normalized[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        error.line = line;
        // The column is the number of code points from the line start to the offset, plus one.
        error.column = code_point_count(std::string_view(normalized).substr(line_start, e.offset - line_start)) + 1;
        return error;
    }
}

}  // namespace vantel_parlan::jinja
