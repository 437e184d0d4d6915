#pragma once
// Shared by the end-to-end tests: the example files and what the library itself makes of them.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "parsing/filter_options.hpp"

namespace vantel_parlan::cli_test {

using Json = nlohmann::ordered_json;

// The files of an examples/ folder with the given extension, sorted by name.
std::vector<std::filesystem::path> example_files(const std::string& folder, const std::string& extension);

// The preset a generation's file name starts with ("vrk4_answer.txt" -> "vrk4").
std::string preset_of(const std::filesystem::path& generation);

// Filter options of a vrk preset with the document id table of a conversation config.
parsing::FilterOptions preset_with_history(const std::string& preset, const std::string& config_path);

}  // namespace vantel_parlan::cli_test
