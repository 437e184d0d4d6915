#pragma once
// The engine's error value and its value-or-error result type.
#include <cstddef>
#include <string>

#include "error/result.hpp"

namespace vantel_parlan::jinja {

struct Error {
    std::string message;
    std::size_t line = 0;        // 1-based; 0 when no template position applies
    std::size_t column = 0;      // 1-based; set for syntax errors only
    bool out_of_memory = false;  // the failure was an allocation, not the template
    // The text a user sees: the message and where in the template it arose.
    std::string to_string() const;
};

template <typename T>
using Result = error::Result<T, Error>;

}  // namespace vantel_parlan::jinja
