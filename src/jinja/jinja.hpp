#pragma once
// A Jinja template engine: templates parsed once into immutable trees, rendered with ordered
// JSON variables. Output matches the reference engine byte for byte for the features it
// supports; untrusted templates are bounded by the limits in limits.hpp.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "jinja/limits.hpp"
#include "jinja/result.hpp"
#include "jinja/value.hpp"

namespace vantel_parlan::jinja {

struct Options {
    bool trim_blocks = false;
    bool lstrip_blocks = false;
    bool keep_trailing_newline = false;
    Limits limits;
    // The clock behind strftime_now(); the system clock when empty.
    std::function<std::chrono::system_clock::time_point()> clock;
};

// A filter receives the filtered value and the call's positional and keyword arguments.
using FilterFunction =
    std::function<Result<Value>(const Value& input, const std::vector<Value>& args, const KeywordArgs& kwargs)>;

// The engine's own `tojson` filter, for a replacement filter that hands it the calls it does
// not handle itself: Python's json.dumps(value, ensure_ascii=False, indent=None,
// separators=None, sort_keys=False) with the call's arguments in that order.
Result<std::string> tojson(const Value& value, const std::vector<Value>& args, const KeywordArgs& kwargs);

struct EnvironmentState;

class Template {
public:
    // Safe to call from several threads at once.
    Result<std::string> render(const nlohmann::ordered_json& variables) const;
    // The variables as a prepared map (none or undefined for no variables), with string keys.
    // A caller that renders the same values often, or holds them as engine values already,
    // converts them once. The map must outlive the call; the same limits apply as to JSON.
    Result<std::string> render(const Value& variables) const;

    struct Parsed;
    Template(std::shared_ptr<const Parsed> parsed, std::shared_ptr<const EnvironmentState> state);

private:
    std::shared_ptr<const Parsed> parsed_;
    std::shared_ptr<const EnvironmentState> state_;
    friend class Environment;
};

class Environment {
public:
    explicit Environment(Options options = {});

    // Replaces the built-in filter of that name, if any. Templates parsed afterwards use it.
    void set_filter(std::string name, FilterFunction filter);
    // Parses and stores the template under the name; a syntax error is returned, not stored.
    std::optional<Error> add_template(std::string name, std::string_view source);
    Result<std::string> render(std::string_view name, const nlohmann::ordered_json& variables) const;
    Result<std::string> render(std::string_view name, const Value& variables) const;
    // Parses a template once for many renders.
    Result<std::shared_ptr<const Template>> parse(std::string_view source) const;
    std::shared_ptr<const Template> get_template(std::string_view name) const;

    const Options& options() const;

private:
    std::shared_ptr<EnvironmentState> state_;
    std::map<std::string, std::shared_ptr<const Template>, std::less<>> templates_;
};

}  // namespace vantel_parlan::jinja
