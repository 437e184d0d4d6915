#pragma once
// A chat-completions request body turned into the render configuration of a prompt format, so
// that a server speaking that protocol hands the request over as it came.
//
// Every field of the request either has a place in the configuration or is one of the fields
// that steer generation rather than the prompt (model, temperature, stop, ...: the server's
// business, passed over). Anything else fails with the path of the field, never dropped.
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "error/parlan_error.hpp"
#include "json/record_reader.hpp"
#include "openai/format.hpp"

namespace vantel_parlan::openai {

using Json = nlohmann::ordered_json;

struct RequestOptions {
    Format format = Format::Vrk4;
    // The text that stands for each image in the prompt (the model's image marker). Without it a
    // request holding an image fails: the library cannot know the marker.
    std::optional<std::string> image_placeholder;
};

// The render configuration (a JSON object with the keys of the format's configuration), or an
// error whose path starts at the request: "messages[2].content[0].type: ...".
json::ReadResult<Json> request_to_config(const Json& request, const RequestOptions& options);

// A configuration rendered in a format: the prompt, the configuration's read error, or the
// render error.
using RenderOutcome = std::variant<std::string, json::ReadError, error::ParlanError>;
RenderOutcome render_config(const Json& config, Format format);

}  // namespace vantel_parlan::openai
