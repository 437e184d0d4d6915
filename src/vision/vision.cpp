/*
 * Reads a vision model's output line by line, adding ordinary lines to a pending text run and
 * collecting the lines between an open and a close marker line into a body. When the close marker
 * arrives, read_body splits the body into key values, parse_bbox turns the bbox value into four
 * 32-bit integers, and the element is added after the text run it interrupted. A marker counts
 * only when a whole line, trimmed of white space, equals it. The first bad bbox, or an open marker
 * that is never closed, replaces the whole result; to_json turns a successful result into the
 * shape hosts receive.
 */
#include "vision/vision.hpp"

#include <array>

#include "text/white_space.hpp"

namespace vantel_parlan::vision {

namespace {

constexpr std::string_view kOpenMarker = "[visual_element]";
constexpr std::string_view kCloseMarker = "[/visual_element]";
// The order here fixes each key's index in KeyValues; parse_vision_generation reads values[0] as
// type through values[4] as html, so reordering it reassigns fields.
constexpr std::array<std::string_view, 5> kKeys = {"type", "bbox", "description", "title", "html"};

// Calls `each(line, offset)` for every line, line feed included; a text ending in a line feed
// has no empty line after it.
template <class Each>
void for_each_line(std::string_view text, Each each) {
    std::size_t start = 0;
    // Example: "a\nb" calls each("a\n", 0) and then each("b", 2); an empty text makes no call.
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        each(text.substr(start, end - start), start);
        start = end;
    }
}

// Values stored per key while a body is read; the index follows kKeys.
using KeyValues = std::array<std::optional<std::string>, kKeys.size()>;

std::optional<std::size_t> key_index(std::string_view name) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (kKeys[i] == name) return i;
    }
    return std::nullopt;
}

// A line starts a new key when, after leading white space, a name from kKeys is followed by a
// colon; any other line is added to the current key's value after a line feed, or dropped when no
// key has started yet. A key given twice keeps its last value, because the later one overwrites
// the same slot.
KeyValues read_body(std::string_view body) {
    KeyValues values;
    std::optional<std::size_t> current;
    std::string current_value;
    for_each_line(body, [&](std::string_view line, std::size_t) {
        if (line.ends_with('\n')) {
            line.remove_suffix(1);
            // The line feed and a carriage return before it are removed, so continuation lines are
            // rejoined with bare line feeds whatever the input's line endings.
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        const std::string_view stripped = text::trim_start(line);
        const std::size_t colon = stripped.find(':');
        const std::optional<std::size_t> key =
            colon != std::string_view::npos && colon > 0 ? key_index(stripped.substr(0, colon)) : std::nullopt;
        if (key) {
            if (current) values[*current] = std::move(current_value);
            current = key;
            current_value = std::string(text::trim_start(stripped.substr(colon + 1)));
        } else if (current) {
            current_value.push_back('\n');
            // Continuation lines keep their leading white space; only the value as a whole is
            // trimmed later.
            current_value.append(line);
        }
    });
    if (current) values[*current] = std::move(current_value);
    return values;
}

// Digits are summed in 64 bits and the loop gives up once the magnitude passes 2147483648, so long
// digit strings cannot overflow. That bound admits "-2147483648", while the check after the sign
// rejects "2147483648" and "+2147483648".
std::optional<std::int32_t> parse_int32(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::int64_t{2147483648}) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::int64_t{2147483647}) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> trimmed(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return std::string(text::trim(*value));
}

}  // namespace

std::string VisionParseError::to_string() const {
    if (kind == Kind::UnclosedElement) {
        return "unclosed [visual_element] starting at byte offset " + std::to_string(offset);
    }
    return "invalid bbox value: " + value;
}

std::variant<VisionBBox, VisionParseError> parse_bbox(std::string_view value) {
    const std::string_view v = text::trim(value);
    const VisionParseError invalid{VisionParseError::Kind::InvalidBbox, 0, std::string(v)};
    std::array<std::int32_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    // Letting start reach v.size() reads the piece after the last comma, and empty pieces are
    // skipped, so "1,,2,3,4" and "1,2,3,4," both give four numbers. "1,2,3,4,5" fails at the fifth
    // piece, and an empty value fails with a count of 0.
    while (start <= v.size()) {
        const std::size_t comma = v.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? v.size() : comma;
        const std::string_view piece = text::trim(v.substr(start, end - start));
        if (!piece.empty()) {
            if (count == numbers.size()) return invalid;
            const auto number = parse_int32(piece);
            if (!number) return invalid;
            numbers[count++] = *number;
        }
        start = end + 1;
    }
    if (count != numbers.size()) return invalid;
    return VisionBBox{numbers[0], numbers[1], numbers[2], numbers[3]};
}

VisionParseResult parse_vision_generation(std::string_view text) {
    VisionGeneration generation;
    std::string pending;
    std::optional<std::string> body;
    std::size_t open_offset = 0;
    std::optional<VisionParseError> failure;

    for_each_line(text, [&](std::string_view line, std::size_t offset) {
        // After a bbox failure the remaining lines are ignored.
        if (failure) return;
        const std::string_view marker = text::trim(line);
        // While a block is open, every line except the close marker is body text, another open
        // marker included, so blocks do not nest.
        if (body) {
            if (marker != kCloseMarker) {
                body->append(line);
                return;
            }
            KeyValues values = read_body(*body);
            body.reset();
            VisionElement element;
            // A missing type becomes the empty string; the other keys stay absent. A bbox key that
            // is present but invalid fails the whole parse.
            element.type = values[0] ? std::string(text::trim(*values[0])) : std::string();
            if (values[1]) {
                auto box = parse_bbox(*values[1]);
                if (auto* error = std::get_if<VisionParseError>(&box)) {
                    failure = std::move(*error);
                    return;
                }
                element.bbox = std::get<VisionBBox>(box);
            }
            element.description = trimmed(values[2]);
            element.title = trimmed(values[3]);
            element.html = trimmed(values[4]);
            generation.segments.push_back({std::move(element)});
            return;
        }
        if (marker == kOpenMarker) {
            // An empty text run is not pushed, so two adjacent blocks give two element segments
            // with nothing between them.
            if (!pending.empty()) generation.segments.push_back({std::move(pending)});
            pending.clear();
            body.emplace();
            open_offset = offset;
            return;
        }
        // A close marker outside a block is kept as ordinary text.
        pending.append(line);
    });

    if (failure) return *failure;
    // open_offset belongs to the last opening line, since each open marker overwrites it.
    if (body) return VisionParseError{VisionParseError::Kind::UnclosedElement, open_offset, {}};
    if (!pending.empty()) generation.segments.push_back({std::move(pending)});
    return generation;
}

// Absent optional fields are left out of the element object instead of being written as null;
// "type" is always written.
nlohmann::ordered_json to_json(const VisionGeneration& generation) {
    using Json = nlohmann::ordered_json;
    Json segments = Json::array();
    for (const auto& segment : generation.segments) {
        if (segment.is_text()) {
            segments.push_back({{"type", "text"}, {"text", segment.text()}});
            continue;
        }
        const VisionElement& e = segment.element();
        Json element = {{"type", e.type}};
        if (e.bbox) {
            element["bbox"] = {{"top_left_x", e.bbox->top_left_x},
                               {"top_left_y", e.bbox->top_left_y},
                               {"bottom_right_x", e.bbox->bottom_right_x},
                               {"bottom_right_y", e.bbox->bottom_right_y}};
        }
        if (e.description) element["description"] = *e.description;
        if (e.title) element["title"] = *e.title;
        if (e.html) element["html"] = *e.html;
        segments.push_back({{"type", "element"}, {"element", std::move(element)}});
    }
    return {{"segments", std::move(segments)}};
}

}  // namespace vantel_parlan::vision
