/*
 * Cuts template source into text, output and tag tokens in one left-to-right pass. Scanner finds
 * the raw spans, split_tag reads a tag's trim markers, name and markup, and tokenize_template
 * turns the spans into tokens while tracking line numbers. Whitespace control works through two
 * pieces of shared state: a left marker strips the end of the last text token already pushed, and
 * a right marker sets a flag that strips the start of the next text token. After a raw or doc
 * opener the same scanner is driven on until the closing tag, and everything between becomes one
 * text token.
 */
#include "liquid/template_lexer.hpp"

#include <algorithm>

#include "liquid/engine_error.hpp"
#include "liquid/text_utils.hpp"

namespace vantel_parlan::liquid {

namespace {

// Counts newlines only, so a token spanning k newlines advances the running line number by k.
std::size_t count_lines(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// One markup token as the reference splits them: `{%` runs to the first `%}`, `{{` to the first
// `}` (taking a second one when it follows). An unterminated opener is a token of its own.
struct RawToken {
    // A view into the scanned source, so it stays valid only while the caller's buffer does.
    std::string_view text;
    bool is_markup = false;
};

class Scanner {
public:
    explicit Scanner(std::string_view source) : source_(source) {}

    bool done() const { return pos_ >= source_.size(); }

    // Returns plain text up to the next opener (or to the end), else one markup span; successive
    // calls tile the whole source with no gaps or overlaps.
    RawToken next() {
        std::size_t start = pos_;
        std::size_t open = find_opener(start);
        if (open != start) {
            pos_ = open == std::string_view::npos ? source_.size() : open;
            return {source_.substr(start, pos_ - start), false};
        }
        // Reading start + 1 is in bounds because find_opener only reports positions with a
        // following character.
        if (source_[start + 1] == '%') {
            auto close = source_.find("%}", start + 2);
            if (close == std::string_view::npos) {
                // An unterminated opener becomes the two-character token alone and scanning
                // resumes after it; the caller then rejects it as not properly terminated.
                pos_ = start + 2;
            } else {
                pos_ = close + 2;
            }
        } else {
            auto close = source_.find('}', start + 2);
            if (close == std::string_view::npos) {
                pos_ = start + 2;
            } else {
                pos_ = close + 1;
                // Example: in `{{ a }}` the first `}` is taken and the second follows it, so the
                // token ends after both; `{{ a }` ends after the single brace, and the caller
                // rejects it for lacking `}}`.
                if (pos_ < source_.size() && source_[pos_] == '}') ++pos_;
            }
        }
        return {source_.substr(start, pos_ - start), true};
    }

private:
    // Finds the first `{{` or `{%` at or after `from`; a lone `{` is ordinary text.
    std::size_t find_opener(std::size_t from) const {
        for (std::size_t i = from; i + 1 < source_.size(); ++i) {
            if (source_[i] == '{' && (source_[i + 1] == '{' || source_[i + 1] == '%')) return i;
        }
        return std::string_view::npos;
    }

    std::string_view source_;
    std::size_t pos_ = 0;
};

struct TagParts {
    bool ok = false;
    bool trim_left = false;
    bool trim_right = false;
    std::string_view name;
    std::string_view markup;
};

// `{%-? name markup -?%}`; name is a word or `#` for an inline comment.
TagParts split_tag(std::string_view token) {
    // Returned with ok false when the token does not end in `%}` or no name can be read.
    TagParts parts;
    if (token.size() < 4 || token.substr(token.size() - 2) != "%}") return parts;
    parts.trim_left = token[2] == '-';
    // Example: `{%- if x -%}` sets both flags, giving name `if` and markup `x ` with its trailing
    // space kept. In `{%-%}` one dash sets both flags.
    parts.trim_right = token[token.size() - 3] == '-';
    std::size_t i = parts.trim_left ? 3 : 2;
    std::size_t end = token.size() - 2;
    if (parts.trim_right && end > i) --end;
    // Clamps so the markup length computed from end - i can never wrap below zero.
    if (end < i) end = i;
    while (i < end && is_ascii_space(token[i])) ++i;
    std::size_t name_start = i;
    if (i < end && token[i] == '#') {
        ++i;
    } else {
        while (i < end && is_word_char(token[i])) ++i;
    }
    // Nothing readable as a name, such as `{% %}` or `{% ! %}`, leaves the tag malformed.
    if (i == name_start) return parts;
    parts.name = token.substr(name_start, i - name_start);
    while (i < end && is_ascii_space(token[i])) ++i;
    parts.markup = token.substr(i, end - i);
    parts.ok = true;
    return parts;
}

// Where a raw or doc body ends: the first token whose last `{%` opens the closing tag.
bool is_closing_token(std::string_view token, std::string_view closer, std::size_t& body_end) {
    // The last `{%` is used because a body containing `{% {% endraw %}` scans as one token
    // starting at the first opener; the closer begins at the second.
    auto at = token.rfind("{%");
    if (at == std::string_view::npos) return false;
    auto parts = split_tag(token.substr(at));
    if (!parts.ok || parts.name != closer) return false;
    body_end = at;
    return true;
}

}  // namespace

std::vector<TemplateToken> tokenize_template(std::string_view source) {
    std::vector<TemplateToken> tokens;
    Scanner scanner(source);
    std::size_t line = 1;
    // Set by a right trim marker and consumed by the next text token, whichever comes first; any
    // text push clears it.
    bool trim_next = false;

    auto push_text = [&](std::string_view text, std::size_t at_line, bool trimmable) {
        // Example: after `{{ x -}}`, the text "\n  hi" becomes "hi".
        if (trimmable && trim_next) text = lstrip(text);
        trim_next = false;
        if (!text.empty()) tokens.push_back({TemplateToken::Kind::Text, text, {}, at_line, at_line, false});
    };
    auto trim_previous = [&]() {
        if (!tokens.empty() && tokens.back().kind == TemplateToken::Kind::Text) {
            tokens.back().text = rstrip(tokens.back().text);
            // A text token trimmed to nothing is removed rather than kept empty.
            if (tokens.back().text.empty()) tokens.pop_back();
        }
    };

    while (!scanner.done()) {
        RawToken raw = scanner.next();
        // The line a token starts on is taken before its own newlines are added.
        std::size_t token_line = line;
        line += count_lines(raw.text);
        if (!raw.is_markup) {
            push_text(raw.text, token_line, true);
            continue;
        }
        std::string_view t = raw.text;
        if (t[1] == '{') {
            // Also catches an unterminated `{{`, which the scanner returned as a two-character
            // token.
            if (t.size() < 4 || t.substr(t.size() - 2) != "}}") {
                throw_syntax("Variable '" + std::string(t) + "' was not properly terminated with regexp: /\\}\\}/",
                             token_line);
            }
            bool trim_left = t[2] == '-';
            bool trim_right = t[t.size() - 3] == '-';
            std::size_t begin = trim_left ? 3 : 2;
            std::size_t end = t.size() - 2;
            if (trim_right && end > begin) --end;
            if (end < begin) end = begin;
            if (trim_left) trim_previous();
            trim_next = trim_right;
            tokens.push_back(
                {TemplateToken::Kind::Output, t.substr(begin, end - begin), {}, token_line, token_line, false});
            continue;
        }
        TagParts parts = split_tag(t);
        if (!parts.ok) {
            if (t.size() < 4 || t.substr(t.size() - 2) != "%}") {
                throw_syntax("Tag '" + std::string(t) + "' was not properly terminated with regexp: /\\%\\}/",
                             token_line);
            }
            // A malformed tag keeps its whole text and ignores any trim markers it holds.
            tokens.push_back({TemplateToken::Kind::Tag, t, {}, token_line, token_line, true});
            trim_next = false;
            continue;
        }
        if (parts.trim_left) trim_previous();
        trim_next = parts.trim_right;
        tokens.push_back(
            {TemplateToken::Kind::Tag, parts.markup, parts.name, token_line,
             token_line + count_lines(t.substr(0, static_cast<std::size_t>(parts.markup.data() - t.data()))), false});
        if (parts.name != "raw" && parts.name != "doc") continue;

        // The body of raw and doc is text up to the closing tag, whatever markup it holds.
        std::string_view closer = parts.name == "raw" ? "endraw" : "enddoc";
        // Absolute offset just past the opening tag; body_line is read after `line` already counts
        // the opener's newlines.
        std::size_t body_begin = static_cast<std::size_t>(t.data() + t.size() - source.data());
        std::size_t body_line = line;
        bool closed = false;
        // Tokens that do not close are not pushed; they fall inside the source range the body
        // token covers.
        while (!scanner.done()) {
            RawToken inner = scanner.next();
            std::size_t inner_line = line;
            line += count_lines(inner.text);
            std::size_t body_end = 0;
            if (inner.is_markup && is_closing_token(inner.text, closer, body_end)) {
                std::size_t abs_end = static_cast<std::size_t>(inner.text.data() - source.data()) + body_end;
                std::string_view body = source.substr(body_begin, abs_end - body_begin);
                // Pushed directly rather than through push_text, so neither the opener's right
                // marker nor the closer's left marker trims the body.
                tokens.push_back({TemplateToken::Kind::Text, body, "raw_body", body_line, body_line, false});
                auto close_parts = split_tag(inner.text.substr(body_end));
                tokens.push_back(
                    {TemplateToken::Kind::Tag, close_parts.markup, close_parts.name, inner_line, inner_line, false});
                // The closer's right marker governs the text after it, overriding the opener's.
                trim_next = close_parts.trim_right;
                closed = true;
                break;
            }
            if (parts.name == "doc" && inner.is_markup) {
                auto nested = split_tag(inner.text);
                if (nested.ok && nested.name == "doc")
                    throw_syntax("Syntax Error in 'doc' - Nested doc tags are not allowed", inner_line);
            }
        }
        // Reported at the opener's line after the rest of the source has been consumed.
        if (!closed) throw_syntax("'" + std::string(parts.name) + "' tag was never closed", token_line);
    }
    return tokens;
}

}  // namespace vantel_parlan::liquid
