/* Render a Vornak 4 prompt from a JSON configuration, then stream the model's answer through a
 * filter that knows the conversation, so the citation carries the document's id. */
#include <stdio.h>
#include <string.h>

#include <vantel_parlan/parlan.h>

/* The same JSON is rendered into the prompt and given to the filter as history, so both see one
   conversation. */
static const char* const kMessages =
    "[{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": \"When does the morning train leave?\"}]}]";
/* The single document's id, "timetable", is what the citation check further down looks for. */
static const char* const kDocuments = "[{\"id\": \"timetable\", \"text\": \"The 9241 leaves at 07:12.\"}]";

int main(void) {
    char config[512];
    const char* tokens[] = {"<|START_TEXT|>It leaves ", "<co>at 07:", "12</co: 0:[0]>", ".<|END_TEXT|>"};
    const size_t count = sizeof tokens / sizeof tokens[0];
    ParlanFilterOptions* options;
    ParlanFilter* filter;
    CRenderResult* prompt;
    /* Starts NULL so that, if a refusal leaves it unset, the message falls back to out of memory. */
    char* error = NULL;
    int cited = 0;
    size_t i, c, s, d;

    /* snprintf truncates instead of writing past the 512-byte buffer; the two constants and the
       wrapper fit well within it. */
    snprintf(config, sizeof config, "{\"messages\": %s, \"documents\": %s}", kMessages, kDocuments);
    prompt = parlan_render_vrk4_json(config);
    /* Failure is judged by error_kind, not by a NULL result; when no struct came back, the kind
       prints as -1. */
    if (prompt == NULL || prompt->error_kind != PARLAN_ERROR_NONE) {
        fprintf(stderr, "render failed (kind %d): %s\n", prompt ? prompt->error_kind : -1,
                prompt ? prompt->error : "out of memory");
        parlan_render_result_free(prompt);
        return 1;
    }
    printf("prompt: %zu bytes\n", strlen(prompt->result));
    parlan_render_result_free(prompt);

    options = parlan_filter_options_new();
    parlan_filter_options_vrk4(options);
    if (parlan_filter_options_with_message_history_json(options, kMessages, kDocuments, &error) != PARLAN_ERROR_NONE) {
        fprintf(stderr, "history refused: %s\n", error ? error : "out of memory");
        parlan_string_free(error);
        parlan_filter_options_free(options);
        return 1;
    }
    filter = parlan_filter_new(options);
    parlan_filter_options_free(options); /* the filter keeps its own copy */

    for (i = 0; i <= count; ++i) {
        CAggregatedResult* r =
            i < count ? parlan_filter_write_decoded(filter, tokens[i]) : parlan_filter_flush_partials(filter);
        if (r == NULL || r->result == NULL) {
            fprintf(stderr, "filter failed: %s\n", r && r->error ? r->error : "out of memory");
            parlan_aggregated_result_free(r);
            parlan_filter_free(filter);
            return 1;
        }
        if (r->result->content) printf("content: %s\n", r->result->content);
        /* citations and citation_document_ids are read in step with one index, both bounded by
           citations_len; each citation's sources hold the resolved document ids. */
        for (c = 0; c < r->result->citations_len; ++c) {
            const CCitationDocumentIds* ids = &r->result->citation_document_ids[c];
            for (s = 0; s < ids->sources_len; ++s) {
                for (d = 0; d < ids->sources[s].document_ids_len; ++d) {
                    const char* id = ids->sources[s].document_ids[d];
                    printf("citation: \"%s\" from %s\n", r->result->citations[c].text, id);
                    /* cited latches to true once any id equals "timetable" and never resets. */
                    cited = cited || strcmp(id, "timetable") == 0;
                }
            }
        }
        parlan_aggregated_result_free(r);
    }
    parlan_filter_free(filter);
    /* Prints the library's runtime version next to the version of the headers this program was
       compiled against. */
    printf("vantel_parlan %s (headers %s)\n", parlan_version(), PARLAN_VERSION_STRING);
    return cited ? 0 : 1;
}
