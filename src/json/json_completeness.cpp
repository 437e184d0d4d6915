/*
 * Finds, incrementally, where the first complete JSON value in a stream of text chunks ends,
 * without building the value. feed hands bytes to step, a byte-at-a-time state machine. Its phase,
 * its stack of open brackets and its progress through escapes and literals persist between calls,
 * so a value split anywhere across chunks is picked up where the last chunk stopped. Once the
 * value closes, the scanner stays Done; malformed input moves it to Failed. Either state makes
 * feed return nothing until reset. With no container open, a number counts as complete at its
 * first digit.
 */
#include "json/json_completeness.hpp"

namespace vantel_parlan::json {

namespace {

constexpr bool is_digit(unsigned char byte) noexcept { return byte >= '0' && byte <= '9'; }

constexpr int hex_value(unsigned char byte) noexcept {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

}  // namespace

// Clears the escape and literal progress as well as phase and stack, so a scanner left mid-value,
// Done or Failed can be reused.
void JsonCompletenessScanner::reset() noexcept {
    phase_ = Phase::ValueStart;
    stack_.clear();
    string_is_key_ = false;
    hex_left_ = 0;
    reading_low_surrogate_ = false;
    code_unit_ = 0;
    literal_ = {};
    literal_pos_ = 0;
}

// Returns the number of bytes of this chunk up to and including the value's last byte: feeding
// `{"a":1} x` returns 7. It returns nullopt while the value is incomplete.
std::optional<std::size_t> JsonCompletenessScanner::feed(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (phase_ == Phase::Done || phase_ == Phase::Failed) return std::nullopt;
        if (phase_ == Phase::String) {
            // Most of a long value is string content: skip it without the per-byte dispatch.
            while (pos < text.size()) {
                const auto byte = static_cast<unsigned char>(text[pos]);
                // Only a quote, a backslash or a control byte means anything inside a string; the
                // byte stopped at is then handled by step.
                if (byte == '"' || byte == '\\' || byte < 0x20) break;
                ++pos;
            }
            // The chunk ended inside the string; phase_ stays String for the next chunk.
            if (pos == text.size()) return std::nullopt;
        }
        if (step(static_cast<unsigned char>(text[pos]))) return pos + 1;
        ++pos;
    }
    return std::nullopt;
}

// A value (scalar or container) has just ended.
bool JsonCompletenessScanner::value_ended() {
    // Closing the outermost value finishes the scan; inside a container, the container next
    // expects ',' or its closer.
    if (stack_.empty()) {
        phase_ = Phase::Done;
        return true;
    }
    phase_ = Phase::AfterValue;
    return false;
}

bool JsonCompletenessScanner::begin_value(unsigned char byte) {
    switch (byte) {
        case '"':
            string_is_key_ = false;
            phase_ = Phase::String;
            return false;
        case '[':
            stack_.push_back('[');
            phase_ = Phase::ArrayFirst;
            return false;
        case '{':
            stack_.push_back('{');
            phase_ = Phase::ObjectFirst;
            return false;
        case '-': phase_ = Phase::NumberMinus; return false;
        // With no container open, the value counts as complete after this byte, so feeding "42"
        // returns 1.
        case '0': phase_ = Phase::NumberZero; return stack_.empty() ? value_ended() : false;
        case 't': literal_ = "true"; break;
        case 'f': literal_ = "false"; break;
        case 'n': literal_ = "null"; break;
        default:
            if (byte >= '1' && byte <= '9') {
                phase_ = Phase::NumberInt;
                return stack_.empty() ? value_ended() : false;
            }
            phase_ = Phase::Failed;
            return false;
    }
    // The literal's first byte has already matched, so matching resumes at index 1.
    literal_pos_ = 1;
    phase_ = Phase::Literal;
    return false;
}

// A byte that does not continue a number inside a container: the number ended before it, and
// the byte is read as what follows a value.
bool JsonCompletenessScanner::number_ended(unsigned char byte) {
    // This is reached only with a container open, since top-level numbers finish at their first
    // digit. The byte is re-dispatched, so in "[1]" the ']' both ends the number and closes the
    // array.
    phase_ = Phase::AfterValue;
    return step(byte);
}

bool JsonCompletenessScanner::step(unsigned char byte) {
    switch (phase_) {
        case Phase::ValueStart:
            if (is_json_white_space(byte)) return false;
            return begin_value(byte);
        // An empty array is accepted only here. After a comma the phase is ValueStart, which does
        // not accept ']', so "[1,]" fails.
        case Phase::ArrayFirst:
            if (is_json_white_space(byte)) return false;
            if (byte == ']') {
                stack_.pop_back();
                return value_ended();
            }
            return begin_value(byte);
        case Phase::ObjectFirst:
        // After a comma the phase is ObjectKey, which rejects '}', so trailing commas fail. Both
        // phases demand a quoted key.
        case Phase::ObjectKey:
            if (is_json_white_space(byte)) return false;
            if (byte == '}' && phase_ == Phase::ObjectFirst) {
                stack_.pop_back();
                return value_ended();
            }
            if (byte == '"') {
                string_is_key_ = true;
                phase_ = Phase::String;
                return false;
            }
            phase_ = Phase::Failed;
            return false;
        case Phase::Colon:
            if (is_json_white_space(byte)) return false;
            phase_ = byte == ':' ? Phase::ValueStart : Phase::Failed;
            return false;
        case Phase::AfterValue:
            if (is_json_white_space(byte)) return false;
            if (byte == ',') {
                // AfterValue is only entered with a container open, so stack_.back() is valid
                // here. A comma leads to a value in an array and to a key in an object.
                phase_ = stack_.back() == '[' ? Phase::ValueStart : Phase::ObjectKey;
                return false;
            }
            // The closer must match the innermost opener: "[1}" fails.
            if ((byte == ']' && stack_.back() == '[') || (byte == '}' && stack_.back() == '{')) {
                stack_.pop_back();
                return value_ended();
            }
            phase_ = Phase::Failed;
            return false;
        case Phase::String:
            if (byte == '"') {
                if (string_is_key_) {
                    phase_ = Phase::Colon;
                    return false;
                }
                return value_ended();
            }
            if (byte == '\\') {
                phase_ = Phase::StringEscape;
                return false;
            }
            // Raw bytes below 0x20 may not appear inside a string.
            if (byte < 0x20) phase_ = Phase::Failed;
            return false;
        case Phase::StringEscape:
            switch (byte) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't': phase_ = Phase::String; return false;
                case 'u':
                    phase_ = Phase::StringUnicode;
                    hex_left_ = 4;
                    code_unit_ = 0;
                    reading_low_surrogate_ = false;
                    return false;
                default: phase_ = Phase::Failed; return false;
            }
        case Phase::StringUnicode: {
            const int digit = hex_value(byte);
            if (digit < 0) {
                phase_ = Phase::Failed;
                return false;
            }
            code_unit_ = code_unit_ * 16 + static_cast<std::uint32_t>(digit);
            if (--hex_left_ > 0) return false;
            const bool high = code_unit_ >= 0xD800 && code_unit_ <= 0xDBFF;
            const bool low = code_unit_ >= 0xDC00 && code_unit_ <= 0xDFFF;
            // Surrogates must come as a high-low pair, as a conforming reader demands.
            if (reading_low_surrogate_) {
                phase_ = low ? Phase::String : Phase::Failed;
            } else if (high) {
                phase_ = Phase::LowSurrogateBackslash;
            } else {
                phase_ = low ? Phase::Failed : Phase::String;
            }
            return false;
        }
        case Phase::LowSurrogateBackslash: phase_ = byte == '\\' ? Phase::LowSurrogateU : Phase::Failed; return false;
        case Phase::LowSurrogateU:
            if (byte != 'u') {
                phase_ = Phase::Failed;
                return false;
            }
            phase_ = Phase::StringUnicode;
            hex_left_ = 4;
            code_unit_ = 0;
            reading_low_surrogate_ = true;
            return false;
        // A minus must be followed by a digit, and a top-level "-5" is complete at the 5.
        case Phase::NumberMinus:
            if (byte == '0') {
                phase_ = Phase::NumberZero;
            } else if (is_digit(byte)) {
                phase_ = Phase::NumberInt;
            } else {
                phase_ = Phase::Failed;
                return false;
            }
            return stack_.empty() ? value_ended() : false;
        case Phase::NumberZero:
        case Phase::NumberInt:
            // NumberZero takes no further digits, so in "[01]" the 1 goes to number_ended, is not
            // a valid follower, and fails.
            if (phase_ == Phase::NumberInt && is_digit(byte)) return false;
            if (byte == '.') {
                phase_ = Phase::NumberDot;
                return false;
            }
            if (byte == 'e' || byte == 'E') {
                phase_ = Phase::NumberExp;
                return false;
            }
            return number_ended(byte);
        case Phase::NumberDot:
            // A dot needs at least one digit after it: "[1.]" fails.
            if (!is_digit(byte)) {
                phase_ = Phase::Failed;
                return false;
            }
            phase_ = Phase::NumberFrac;
            return stack_.empty() ? value_ended() : false;
        case Phase::NumberFrac:
            if (is_digit(byte)) return false;
            if (byte == 'e' || byte == 'E') {
                phase_ = Phase::NumberExp;
                return false;
            }
            return number_ended(byte);
        case Phase::NumberExp:
            // After e or E comes an optional sign, then at least one digit. The fallthrough shares
            // that digit check between both phases.
            if (byte == '+' || byte == '-') {
                phase_ = Phase::NumberExpSign;
                return false;
            }
            [[fallthrough]];
        case Phase::NumberExpSign:
            if (!is_digit(byte)) {
                phase_ = Phase::Failed;
                return false;
            }
            phase_ = Phase::NumberExpDigits;
            return stack_.empty() ? value_ended() : false;
        case Phase::NumberExpDigits:
            if (is_digit(byte)) return false;
            return number_ended(byte);
        case Phase::Literal:
            // Each byte must match the expected spelling in turn, so "nul" followed by x fails.
            if (byte != static_cast<unsigned char>(literal_[literal_pos_])) {
                phase_ = Phase::Failed;
                return false;
            }
            if (++literal_pos_ < literal_.size()) return false;
            return value_ended();
        case Phase::Done:
        case Phase::Failed: return false;
    }
    // Reached only if phase_ holds a value outside the enumerators.
    return false;
}

}  // namespace vantel_parlan::json
