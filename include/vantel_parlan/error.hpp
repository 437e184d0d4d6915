#pragma once
// vantel_parlan C++ API: the error type and the value-or-error result every fallible call
// returns. No exception leaves the library for a property of the input; only running out of
// memory throws (std::bad_alloc), as in any C++ code that allocates.
#if __cplusplus < 201703L
#error "the vantel_parlan C++ API needs C++17 or later"
#endif

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

// Marks what the shared library exports; everything else in it stays hidden.
#if defined(PARLAN_BUILDING_LIBRARY)
#define VANTEL_PARLAN_EXPORT __attribute__((visibility("default")))
#else
#define VANTEL_PARLAN_EXPORT
#endif

namespace vantel_parlan {

// The kinds of failure, with the codes of the C interface's ParlanErrorKind.
enum class ErrorKind : std::int32_t {
    Unknown = 1,
    JsonSerialization = 2,   // JSON text inside the conversation (tool-call arguments)
    LiquidTemplate = 3,      // a Liquid template failed to parse or to render
    JinjaTemplate = 4,       // a Jinja template failed to parse or to render
    TemplateValidation = 5,  // the conversation breaks a rule of the format
    VisionParse = 6,         // a malformed vision generation
    InvalidConfig = 7,       // a configuration or record that cannot be read; the message names the field
    InvalidArgument = 8,     // text that must be UTF-8 and is not
    Internal = 9,            // a defect of the library, never a property of the input
    OutOfMemory = 10,        // memory ran out during the call; later calls may succeed
};

// A failure: its kind and the message the library shows for it (the same text the C interface
// and the Python module report).
class Error {
public:
    Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

private:
    ErrorKind kind_;
    std::string message_;
};

// A value or an Error. Reading the side that is not there throws std::bad_variant_access.
template <typename T>
class Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return data_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    const Error& error() const& { return std::get<1>(data_); }
    Error&& error() && { return std::get<1>(std::move(data_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> data_;
};

}  // namespace vantel_parlan
