// The exception the engine throws inside itself; Template turns it into an Error value at the
// public boundary, so it never reaches a caller.
#pragma once

#include <cstddef>
#include <string>

#include "liquid/liquid.hpp"

namespace vantel_parlan::liquid {

struct EngineError {
    std::string message;
    std::size_t line = 0;
    ErrorKind kind = ErrorKind::Render;
};

[[noreturn]] inline void throw_syntax(std::string message, std::size_t line) {
    throw EngineError{std::move(message), line, ErrorKind::Syntax};
}
[[noreturn]] inline void throw_render(std::string message, std::size_t line = 0) {
    throw EngineError{std::move(message), line, ErrorKind::Render};
}

}  // namespace vantel_parlan::liquid
