#include "token_highlight.hpp"

namespace vantel_parlan::tools {

std::string highlight_special_tokens(std::string_view text, const parsing::SpecialTokenTable& tokens) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t matched = 0;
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
