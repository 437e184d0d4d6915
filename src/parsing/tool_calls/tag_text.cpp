/*
 * Helpers that turn tag text into JSON text while it streams. Attribute values are found by a
 * plain substring search. The five entities are decoded in one left-to-right pass. A trailing
 * piece that may still grow into an entity is held back. Element text is decoded and then
 * JSON-escaped. White space is skipped with an ASCII fast path. A caller first asks
 * element_text_end how much text can be handed on, then passes that span to append_element_text.
 */
#include "parsing/tool_calls/tag_text.hpp"

#include <array>

#include "json/string_escape.hpp"
#include "text/white_space.hpp"

namespace vantel_parlan::parsing {

namespace {

struct Entity {
    std::string_view text;
    char decoded;
};

constexpr std::array<Entity, 5> kEntities{{
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&quot;", '"'},
    {"&apos;", '\''},
    {"&amp;", '&'},
}};

// An entity prefix longer than this cannot be one of the five entities.
constexpr std::size_t kMaxEntityHoldback = 15;

}  // namespace

std::optional<std::string_view> extract_attr(std::string_view attributes, std::string_view name) noexcept {
    for (std::size_t at = attributes.find(name); at != std::string_view::npos; at = attributes.find(name, at + 1)) {
        // Skips the name and the two bytes `="`; used only once the check below finds them. With
        // `a="x"` and name "a": at 0, value 3, quote 4, giving "x".
        const std::size_t value_start = at + name.size() + 2;
        if (attributes.substr(at + name.size()).starts_with("=\"")) {
            const std::size_t quote = attributes.find('"', value_start);
            if (quote == std::string_view::npos) return std::nullopt;
            return attributes.substr(value_start, quote - value_start);
        }
    }
    return std::nullopt;
}

// The entities never overlap and decoding one never forms another that is decoded later, so a
// single left-to-right pass gives the same text as replacing each entity in turn, "&amp;" last.
void append_decoded_xml_entities(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(pos, amp - pos));
        pos = amp + 1;
        // An '&' that begins no entity stays literal and the scan goes on just after it. For
        // "&amp;lt;", "&amp;" becomes '&', pos moves to 5, and "lt;" is copied as it stands, so
        // the result is "&lt;".
        out.push_back('&');
        for (const Entity& entity : kEntities) {
            if (text.substr(amp).starts_with(entity.text)) {
                out.back() = entity.decoded;
                pos = amp + entity.text.size();
                break;
            }
        }
    }
    out.append(text.substr(pos));
}

std::string decode_xml_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_decoded_xml_entities(out, text);
    return out;
}

std::size_t split_xml_entity_holdback(std::string_view text, std::size_t end, bool closed) noexcept {
    // Once the closing tag has come, nothing can still grow, so all of the text is handed on.
    if (closed || end == 0) return 0;
    const std::size_t amp = text.substr(0, end).rfind('&');
    if (amp == std::string_view::npos) return 0;
    const std::string_view tail = text.substr(amp, end - amp);
    // A ';' means the last '&' is already complete or is no entity. For "a &am" with end 5: amp 2,
    // tail "&am", a prefix of "&amp;", so 3 bytes are held.
    if (tail.find(';') != std::string_view::npos || tail.size() > kMaxEntityHoldback) return 0;
    for (const Entity& entity : kEntities) {
        if (entity.text.starts_with(tail)) return tail.size();
    }
    return 0;
}

std::size_t element_text_end(std::string_view text, std::size_t end, bool closed, bool decode) noexcept {
    // The holdback never exceeds end, because the '&' lies before end.
    return decode ? end - split_xml_entity_holdback(text, end, closed) : end;
}

void append_element_text(std::string& out, std::string_view raw, bool decode, bool json_string) {
    if (!json_string) {
        if (decode) {
            append_decoded_xml_entities(out, raw);
        } else {
            out.append(raw);
        }
        return;
    }
    if (decode) {
        // Decoding comes first, so a decoded '"' or '\' is escaped as well.
        json::append_json_escaped(out, decode_xml_entities(raw));
    } else {
        json::append_json_escaped(out, raw);
    }
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size()) {
        // Runs of ASCII white space are the common case: no character decoding for them.
        const char c = text[pos];
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            ++pos;
            continue;
        }
        // A length of 0 means a character that is not white space, which ends the run.
        const std::size_t length = text::white_space_length_at(text, pos);
        if (length == 0) break;
        pos += length;
    }
    return pos;
}

bool is_unsettled_char_at(std::string_view text, std::size_t pos) noexcept {
    // The check pos <= size keeps substr from throwing. It is true only when the replacement
    // character's three bytes are the last ones in the text.
    return pos <= text.size() && text.substr(pos) == "\xEF\xBF\xBD";
}

}  // namespace vantel_parlan::parsing
