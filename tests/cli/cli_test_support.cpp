/*
 * Helpers for the command-line tests that locate the example files and build, in process, the
 * filter options the parse command is expected to match. example_files lists one examples/ folder
 * in a stable order, preset_of takes a preset name from a generation's file name, and
 * preset_with_history combines that preset with the document id table read from a conversation
 * config's messages and documents.
 */
#include "cli_test_support.hpp"

#include <algorithm>
#include <stdexcept>

#include "json/record_reader.hpp"
#include "run_command.hpp"
#include "templating/input_model.hpp"
#include "templating/message_history.hpp"

namespace vantel_parlan::cli_test {

std::vector<std::filesystem::path> example_files(const std::string& folder, const std::string& extension) {
    std::vector<std::filesystem::path> files;
    // The folder is resolved through source_path, so the lookup does not depend on the working
    // directory.
    for (const auto& entry : std::filesystem::directory_iterator(source_path("examples/" + folder))) {
        if (entry.path().extension() == extension) files.push_back(entry.path());
    }
    // directory_iterator gives no particular order; sorting by path makes the test runs
    // repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string preset_of(const std::filesystem::path& generation) {
    const std::string name = generation.filename().string();
    // Everything before the first '_'; a name with no '_' comes back whole, so "vision.txt" gives
    // "vision.txt".
    return name.substr(0, name.find('_'));
}

parsing::FilterOptions preset_with_history(const std::string& preset, const std::string& config_path) {
    parsing::FilterOptions options;
    // Any name other than the three presets throws invalid_argument rather than returning default
    // options.
    if (preset == "vrk3")
        options.vrk3();
    else if (preset == "vrk4")
        options.vrk4();
    else if (preset == "vrk5")
        options.vrk5();
    else
        throw std::invalid_argument("not a vrk preset: " + preset);
    const Json config = json::parse_json_text(read_file(config_path)).value();
    // A config lacking messages or documents counts as an empty list for that key.
    const auto messages = templating::read_messages(config.value("messages", Json::array())).value();
    const auto documents = templating::read_documents(config.value("documents", Json::array())).value();
    options.with_document_id_table(templating::document_id_table_from_history(messages, documents));
    return options;
}

}  // namespace vantel_parlan::cli_test
