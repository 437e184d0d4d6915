// The date filter: reading a date from a value and writing it with strftime directives, in UTC.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "liquid/value.hpp"

namespace vantel_parlan::liquid {

// Nullopt when the input is not a date (the filter then passes the input on unchanged).
std::optional<std::string> format_date(const Value& input, std::string_view format);

}  // namespace vantel_parlan::liquid
