#pragma once
// The built-in filters, tests, methods, globals and operators, shared by the renderer.
#include <string>
#include <string_view>

#include "jinja/object.hpp"
#include "jinja/value.hpp"

namespace vantel_parlan::jinja {

using FilterImpl = Value (*)(Renderer& renderer, const Value& input, CallArgs& args);
using TestImpl = bool (*)(Renderer& renderer, const Value& input, CallArgs& args);

FilterImpl find_builtin_filter(std::string_view name);
TestImpl find_builtin_test(std::string_view name);
// range, dict, namespace, cycler, joiner, raise_exception, strftime_now; undefined otherwise.
Value find_global(std::string_view name);

// Methods of str, list and dict values that templates call ("a".upper(), d.items()).
bool has_method(const Value& receiver, std::string_view name);
Value call_method(Renderer& renderer, const Value& receiver, std::string_view name, CallArgs& args);
Value bound_method(const Value& receiver, std::string_view name);

// Operators with Python's semantics; failures throw EvalError.
Value binary_operation(Renderer& renderer, std::string_view op, const Value& a, const Value& b);
bool compare_less(const Value& a, const Value& b, std::string_view op);
bool contains(const Value& container, const Value& item);
// With `name_outlives_render`, a missing member's undefined value refers to the name instead of
// copying it into its message (the template's own names).
Value get_attribute(const Value& object, std::string_view name, bool name_outlives_render = false);
Value get_item(const Value& object, const Value& key);
Value slice(const Value& object, const Value& start, const Value& stop, const Value& step);
// The items a for loop visits: list elements, map keys, string characters; none for undefined.
ValueList iterate(const Value& value);
// Fails with the undefined value's message when it is undefined.
void require_defined(const Value& value);
// The string form of the reference engine's "object type repr" used in messages ("dict object").
std::string object_description(const Value& value);

// The HTML escaping of the escape filter (& < > " ').
std::string html_escape_text(std::string_view text);
// Python's "%" formatting of a string with a value or tuple of values; with `escape_fields`, as
// markup formats (every field HTML-escaped unless marked safe).
std::string percent_format(std::string_view format, const Value& values, bool escape_fields = false);
// Python's str.format(), `escape_fields` as above.
std::string str_format(std::string_view format, const CallArgs& args, bool escape_fields = false);
// The tojson filter: json.dumps with the call's (ensure_ascii, indent, separators, sort_keys).
std::string tojson_text(const Value& value, CallArgs& args);
// json.dumps(value, ensure_ascii, indent, separators, sort_keys) as the reference renderers call it.
std::string json_dumps(const Value& value, bool ensure_ascii, const Value& indent, const Value& separators,
                       bool sort_keys);

}  // namespace vantel_parlan::jinja
