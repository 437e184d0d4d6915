#pragma once
// JSON string escaping, the one writer of it: prompt JSON and the arguments read back from tagged
// tool calls spell a string the same way.
#include <string>
#include <string_view>

namespace vantel_parlan::json {

// Appends the text as it appears between the quotes of a JSON string: quotation mark, reverse
// solidus and control characters escaped; "/", U+007F and non-ASCII characters written as they
// are (the bytes are copied, not checked).
void append_json_escaped(std::string& out, std::string_view text);

std::string json_escape_string(std::string_view text);

}  // namespace vantel_parlan::json
