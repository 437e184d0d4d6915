#pragma once
// Text helpers shared by the tool-call readers: attribute lookup, the five named XML entities
// (with the hold-back of an entity cut at the end of a chunk), element text
// turned into JSON text, the white space their patterns skip, and the test for a character that
// later bytes may still change.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantel_parlan::parsing {

// The value of the first `name="..."` in the attribute text (a plain substring search, so it also
// matches the end of a longer attribute name). Nothing when absent or without its closing quote.
std::optional<std::string_view> extract_attr(std::string_view attributes, std::string_view name) noexcept;

// Decodes &lt; &gt; &quot; &apos; &amp; and nothing else; "&amp;lt;" gives "&lt;".
std::string decode_xml_entities(std::string_view text);
void append_decoded_xml_entities(std::string& out, std::string_view text);

// How many bytes before `end` to hold back because they may begin one of the five entities.
std::size_t split_xml_entity_holdback(std::string_view text, std::size_t end, bool closed) noexcept;

// Where the element text that can be handed on now ends: at `end` (the closing tag, or the end of
// the text when it has not come), less an entity cut off there when entities are decoded.
std::size_t element_text_end(std::string_view text, std::size_t end, bool closed, bool decode) noexcept;

// Element text as JSON text: entities decoded when `decode`, escaped when it is the inside of a
// JSON string, copied as it stands otherwise.
void append_element_text(std::string& out, std::string_view raw, bool decode, bool json_string);

// Past the run of Unicode white space (the patterns' \s*) that starts at `pos`.
std::size_t skip_white_space(std::string_view text, std::size_t pos) noexcept;

// Whether the character at `pos` is a replacement character that ends the text. Pending text
// that is not UTF-8 reaches the readers decoded with replacement characters, and one at the very
// end may stand for a character whose last bytes have not arrived yet (white space, say): a
// reader must not rule out a match on it.
bool is_unsettled_char_at(std::string_view text, std::size_t pos) noexcept;

}  // namespace vantel_parlan::parsing
