#pragma once
// The single error type of prompt rendering and vision parsing. Hosts only ever show its display
// text, so each kind keeps the text of the component that failed rather than its error object:
// the engines' error values need not outlive the engines.
#include <cstdint>
#include <string>
#include <string_view>

#include "error/result.hpp"

namespace vantel_parlan::error {

// The order is fixed: hosts and tests refer to kinds by position.
enum class ParlanErrorKind : std::uint8_t {
    Unknown = 0,
    JsonSerialization = 1,
    LiquidTemplate = 2,
    JinjaTemplate = 3,
    TemplateValidation = 4,
    VisionParse = 5,
    // Memory ran out during the call; the process goes on and later calls may succeed.
    OutOfMemory = 6,
};

class ParlanError {
public:
    static ParlanError unknown();
    // `detail` is the failing component's own text (the JSON reader or writer, an engine, the
    // vision parser); for validation it is the library's message, without a trailing full stop.
    static ParlanError json_serialization(std::string detail);
    static ParlanError liquid_template(std::string detail);
    static ParlanError jinja_template(std::string detail);
    static ParlanError template_validation(std::string message);
    static ParlanError vision_parse(std::string detail);
    // Needs no allocation: it is made when there is no memory left.
    static ParlanError out_of_memory() noexcept;

    ParlanErrorKind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }

    // The text hosts show: the kind's prefix followed by the detail.
    std::string to_string() const;

    bool operator==(const ParlanError&) const = default;

private:
    ParlanError(ParlanErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    ParlanErrorKind kind_ = ParlanErrorKind::Unknown;
    std::string detail_;
};

template <typename T>
using ParlanResult = Result<T, ParlanError>;

}  // namespace vantel_parlan::error
