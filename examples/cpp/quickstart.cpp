// Render a Vornak 4 prompt with one document, then stream the model's answer through a filter
// that knows the conversation, so the citation carries the document's id.
#include <iostream>
#include <string>
#include <vector>

#include <vantel_parlan/vantel_parlan.hpp>

namespace vp = vantel_parlan;

int main() {
    vp::RenderVrk4Options request;
    request.messages.push_back(vp::Message::text(vp::Role::User, "When does the morning train leave?"));
    // Documents are pushed as raw JSON strings, the same shape as the documents array in the C
    // quickstart.
    request.documents.push_back(R"({"id": "timetable", "text": "The 9241 leaves at 07:12."})");

    // The Result converts to false on failure, with error() holding the reason; on success, ->
    // reaches the prompt string.
    vp::Result<std::string> prompt = vp::render_vrk4(request);
    if (!prompt) {
        std::cerr << "render failed: " << prompt.error().message() << "\n";
        return 1;
    }
    std::cout << "prompt: " << prompt->size() << " bytes\n";

    vp::FilterOptions options;
    options.vrk4();
    // An empty optional means the history was accepted; passing the request's own messages and
    // documents keeps the filter's view equal to the rendered prompt.
    if (std::optional<vp::Error> error = options.with_message_history(request.messages, request.documents)) {
        std::cerr << "history refused: " << error->message() << "\n";
        return 1;
    }
    vp::Filter filter(options);

    const std::vector<std::string> tokens = {"<|START_TEXT|>It leaves ", "<co>at 07:", "12</co: 0:[0]>",
                                             ".<|END_TEXT|>"};
    bool cited = false;
    for (std::size_t i = 0; i <= tokens.size(); ++i) {
        // The last pass, where i == tokens.size(), flushes instead of writing; content is optional
        // and is printed only when this delta has some.
        vp::FilterResult delta = i < tokens.size() ? filter.write_decoded(tokens[i]) : filter.flush_partials();
        if (delta.content) std::cout << "content: " << *delta.content << "\n";
        for (const vp::Citation& citation : delta.citations) {
            for (const vp::Source& source : citation.sources) {
                for (const std::string& id : source.document_ids) {
                    std::cout << "citation: \"" << citation.text << "\" from " << id << "\n";
                    // Stays true once any citation names "timetable", and this alone decides the
                    // exit status.
                    cited = cited || id == "timetable";
                }
            }
        }
    }
    std::cout << "vantel_parlan " << vp::version() << "\n";
    return cited ? 0 : 1;
}
