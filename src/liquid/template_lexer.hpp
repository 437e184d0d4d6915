// Splits template source into text, output (`{{ }}`) and tag (`{% %}`) tokens, applying the
// whitespace-control markers and lifting the bodies of raw and doc out unparsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_parlan::liquid {

struct TemplateToken {
    enum class Kind : std::uint8_t { Text, Output, Tag };
    Kind kind = Kind::Text;
    std::string_view text;  // Text: the (trimmed) text; Output and Tag: the markup inside
    std::string_view name;  // Tag: the tag name ("#" for an inline comment)
    std::size_t line = 1;
    std::size_t markup_line = 1;  // Tag: the line the markup starts on
    bool malformed = false;       // Tag: no tag name could be read
};

// Throws EngineError on an unterminated tag or output.
std::vector<TemplateToken> tokenize_template(std::string_view source);

}  // namespace vantel_parlan::liquid
