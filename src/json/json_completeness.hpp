#pragma once
// Incremental test of "does the text gathered so far form one complete JSON value". The scanner
// keeps its state between calls, so a value of n bytes costs O(n) in total however it is split.
// It reports exactly the first prefix that a full JSON parse (RFC 8259, white space allowed
// around the value) would accept: a string at its closing quote, a container at its closing
// bracket, a literal at its last letter, a top-level number at its first digit that makes it
// valid. Once the text can no longer become valid, it never reports completion.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantel_parlan::json {

// JSON's insignificant white space (RFC 8259): space, tab, line feed and carriage return.
constexpr bool is_json_white_space(unsigned char byte) noexcept {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

class JsonCompletenessScanner {
public:
    // Feeds more text (valid UTF-8). Returns the byte offset in `text` just past the character
    // that completes the value, or nothing. After a completion the scanner ignores further text
    // until `reset`.
    std::optional<std::size_t> feed(std::string_view text);

    void reset() noexcept;

    bool complete() const noexcept { return phase_ == Phase::Done; }
    bool failed() const noexcept { return phase_ == Phase::Failed; }

private:
    enum class Phase : std::uint8_t {
        ValueStart,             // a value must come (leading white space allowed)
        ArrayFirst,             // after "[": a value or "]"
        ObjectFirst,            // after "{": a key or "}"
        ObjectKey,              // after "," in an object: a key
        Colon,                  // after a key: ":"
        AfterValue,             // inside a container after a value: "," or the closing bracket
        String,                 // inside a string
        StringEscape,           // after a backslash in a string
        StringUnicode,          // reading the four hex digits of \u
        LowSurrogateBackslash,  // a high surrogate was read: "\" must follow
        LowSurrogateU,          // then "u"
        NumberMinus,            // "-" read
        NumberZero,             // a leading "0" read
        NumberInt,              // integer digits
        NumberDot,              // "." read, a digit must follow
        NumberFrac,             // fraction digits
        NumberExp,              // "e" read
        NumberExpSign,          // exponent sign read
        NumberExpDigits,        // exponent digits
        Literal,                // inside true, false or null
        Done,
        Failed,
    };

    // Handles one byte; returns true when it completes the top-level value.
    bool step(unsigned char byte);
    bool value_ended();
    bool begin_value(unsigned char byte);
    bool number_ended(unsigned char byte);

    Phase phase_ = Phase::ValueStart;
    std::string stack_;  // open containers, outermost first: '[' or '{'
    bool string_is_key_ = false;
    std::uint8_t hex_left_ = 0;
    bool reading_low_surrogate_ = false;
    std::uint32_t code_unit_ = 0;
    std::string_view literal_;
    std::size_t literal_pos_ = 0;
};

}  // namespace vantel_parlan::json
