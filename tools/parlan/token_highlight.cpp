#include "token_highlight.hpp"

namespace vantel_parlan::tools {
namespace {

bool is_control_name_byte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Length of the prompt control token at the start of `text`, or 0. The filter's tables hold only
// the tokens a model writes; the prompt also holds the turn and role tokens, all of the shape
// "<|NAME|>", and the beginning-of-sequence token.
std::size_t control_token_length(std::string_view text) {
    if (text.starts_with(kBeginningOfSequence)) return kBeginningOfSequence.size();
    if (!text.starts_with("<|")) return 0;
    std::size_t end = 2;
    while (end < text.size() && is_control_name_byte(text[end])) ++end;
    if (end == 2 || !text.substr(end).starts_with("|>")) return 0;
    return end + 2;
}

}  // namespace

std::string highlight_special_tokens(std::string_view text, const parsing::SpecialTokenTable& tokens) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t matched = control_token_length(text.substr(position));
        for (const auto& [token, mode] : tokens.entries()) {
            if (token.size() > matched && text.substr(position).starts_with(token)) matched = token.size();
        }
        if (matched == 0) {
            out += text[position++];
            continue;
        }
        out += kHighlightOn;
        out += text.substr(position, matched);
        out += kHighlightOff;
        position += matched;
    }
    return out;
}

}  // namespace vantel_parlan::tools
