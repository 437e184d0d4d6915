// The Liquid template engine: parse a template once, render it many times against ordered JSON
// variables. A general-purpose library that knows nothing about what it renders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "error/result.hpp"

namespace vantel_parlan::liquid {

enum class ErrorKind : std::uint8_t {
    Syntax,  // the template text does not parse
    Render,  // the template parsed but failed while rendering
};

struct Error {
    std::string message;
    std::size_t line = 0;  // 1-based line of the template source; 0 when no line applies
    ErrorKind kind = ErrorKind::Render;
    std::string template_name;   // the partial that failed; empty for the main template
    bool out_of_memory = false;  // the failure was an allocation, not the template

    // What a user sees, for example "Liquid syntax error (line 3): Unknown tag 'foo'".
    std::string to_string() const;
};

// The value of a fallible engine operation, or the error that stopped it.
template <typename T>
using Result = error::Result<T, Error>;

// Bounds that keep an untrusted template from crashing or hanging its host. Every limit fails the
// parse or the render with a clear message naming it.
struct Limits {
    // Blocks nested inside one another in one template; the reference engine stops at the same depth.
    static constexpr std::size_t kMaxNestingDepth = 100;
    // include/render calls nested inside one another (a partial that includes itself stops here).
    static constexpr std::size_t kMaxPartialDepth = 100;
    // Work units a render may spend: every node rendered, every loop iteration (an empty loop body
    // too) and every element or kilobyte a filter walks. Bounds the time of hostile loops over
    // huge ranges to a fraction of a second.
    static constexpr std::uint64_t kMaxSteps = 10'000'000;
    // Bytes of rendered output, and of any single string a filter or capture builds; keeps a
    // doubling loop from exhausting memory.
    static constexpr std::size_t kMaxOutputBytes = 64u * 1024u * 1024u;
    // Bytes of template source. A parsed template takes tens of bytes per source byte; real
    // templates are a few kilobytes, and this keeps a hostile one from taking gigabytes to parse.
    static constexpr std::size_t kMaxSourceBytes = 1024u * 1024u;
    // Bytes of text a filter reads or builds per work unit: filters are charged by the bytes and
    // elements they touch, so a loop over a huge string runs out of budget as a long loop does.
    static constexpr std::size_t kBytesPerStep = 32;
    // Bytes one render may build in total: every string and list a filter makes (counted when
    // made, never given back) and the output, captures included. With the output cap it keeps
    // the memory of any template within a small multiple of that cap.
    static constexpr std::size_t kMaxAllocatedBytes = 256u * 1024u * 1024u;

    std::size_t max_nesting_depth = kMaxNestingDepth;
    std::size_t max_source_bytes = kMaxSourceBytes;
    std::size_t max_partial_depth = kMaxPartialDepth;
    std::uint64_t max_steps = kMaxSteps;
    std::size_t max_output_bytes = kMaxOutputBytes;
    std::size_t max_allocated_bytes = kMaxAllocatedBytes;
};

struct RenderOptions {
    // Writing a variable the data lacks fails the render (a condition on it is simply false).
    bool strict_variables = false;
    // Calling a filter the engine does not know fails the render instead of passing the input on.
    bool strict_filters = false;
    Limits limits;
};

// Named template sources for include and render, supplied by the caller.
using Partials = std::map<std::string, std::string, std::less<>>;

struct TemplateData;

class Template {
public:
    // Parses the source into an immutable template. Limits are taken for the nesting depth.
    static Result<Template> parse(std::string_view source, const Limits& limits = {});

    // Renders against `variables` (an object, or null for none). Safe to call from several threads
    // at once on the same template.
    Result<std::string> render(const nlohmann::ordered_json& variables, const RenderOptions& options = {},
                               const Partials* partials = nullptr) const;

private:
    explicit Template(std::shared_ptr<const TemplateData> data) : data_(std::move(data)) {}
    std::shared_ptr<const TemplateData> data_;
};

}  // namespace vantel_parlan::liquid
