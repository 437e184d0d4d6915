#pragma once
// The engine's error value and its value-or-error result type.
#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace vantel_parlan::jinja {

struct Error {
    std::string message;
    std::size_t line = 0;    // 1-based; 0 when no template position applies
    std::size_t column = 0;  // 1-based; set for syntax errors only
    bool out_of_memory = false;  // the failure was an allocation, not the template
    // The text a user sees: the message and where in the template it arose.
    std::string to_string() const;
};

template <typename T>
class Result {
public:
    Result(T value) : data_(std::move(value)) {}
    Result(Error error) : data_(std::move(error)) {}

    bool ok() const noexcept { return data_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    const Error& error() const { return std::get<1>(data_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> data_;
};

}  // namespace vantel_parlan::jinja
