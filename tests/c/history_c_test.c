/* The filter's message history from C: citations carry the ids of the documents they cite, for
 * a history given as records and as JSON text. */
#include <stdio.h>
#include <string.h>

#include "c_check.h"
#include "vantel_parlan/parlan.h"

/* The ids the filter reports for a generation whose answer holds one citation closed by
 * `closing` (e.g. "</co: 0:[1]>"), written as "|"-joined ids per source, sources joined by ";",
 * into out. Also checks that the id arrays line up with the result indices. */
static void cited_ids(const ParlanFilterOptions* options, const char* closing, char* out, size_t out_size) {
    /* The filter is built from a const options pointer, so one options object serves every call.
       Each call gets a fresh filter, so earlier runs leave no state behind. */
    ParlanFilter* filter = parlan_filter_new(options);
    const char* tokens[4];
    size_t i, c, s, d;
    /* The cited text "tomorrow" is split over the first two writes, and the caller's closing tag
       is the third write, so only `closing` varies between calls. */
    tokens[0] = "<|START_TEXT|>Rain <co>to";
    tokens[1] = "morrow";
    tokens[2] = closing;
    tokens[3] = ".<|END_TEXT|>";
    /* out starts empty, so a run whose citation resolves to no ids yields "". */
    out[0] = '\0';
    for (i = 0; i <= 4; ++i) {
        CAggregatedResult* r =
            i < 4 ? parlan_filter_write_decoded(filter, tokens[i]) : parlan_filter_flush_partials(filter);
        /* Indices that point past the history must still give PARLAN_ERROR_NONE; they yield empty
           ids, not errors. */
        CHECK(r != NULL && r->result != NULL && r->error_kind == PARLAN_ERROR_NONE);
        if (r == NULL || r->result == NULL) {
            parlan_aggregated_result_free(r);
            continue;
        }
        /* citation_document_ids runs parallel to citations. It is NULL exactly when there are no
           citations, and otherwise holds one entry per citation at the same position. */
        CHECK((r->result->citations_len == 0) == (r->result->citation_document_ids == NULL));
        for (c = 0; c < r->result->citations_len; ++c) {
            const CFilterCitation* citation = &r->result->citations[c];
            const CCitationDocumentIds* ids = &r->result->citation_document_ids[c];
            CHECK(strcmp(citation->text, "tomorrow") == 0);
            CHECK(ids->sources_len == citation->sources_len);
            /* The loop is bounded by both lengths, so a mismatch already recorded by CHECK cannot
               read past either array. */
            for (s = 0; s < ids->sources_len && s < citation->sources_len; ++s) {
                const CSourceDocumentIds* source = &ids->sources[s];
                /* A source has either no ids at all (an unknown tool call) or one slot per result
                   index. Results without an id fill their slot with an empty string, so
                   "2:[0,1,2]" yields "web-1", "", "" and is written as "web-1||". */
                CHECK(source->document_ids_len == 0 ||
                      source->document_ids_len == citation->sources[s].tool_result_indices_len);
                /* A separator goes before every source and id except the first, so empty entries
                   stay visible. For "1:[0],2:[0]", call 1 has no ids and call 2 gives web-1,
                   producing ";web-1". */
                if (s > 0) strncat(out, ";", out_size - strlen(out) - 1);
                for (d = 0; d < source->document_ids_len; ++d) {
                    if (d > 0) strncat(out, "|", out_size - strlen(out) - 1);
                    /* Each append is limited to the space left in out after reserving room for the
                       terminator. */
                    strncat(out, source->document_ids[d], out_size - strlen(out) - 1);
                }
            }
        }
        parlan_aggregated_result_free(r);
    }
    parlan_filter_free(filter);
}

static void expect_ids(const ParlanFilterOptions* options, const char* closing, const char* expected) {
    char ids[256];
    cited_ids(options, closing, ids, sizeof ids);
    /* The mismatch is printed before CHECK so that the failing closing tag appears in the output. */
    if (strcmp(ids, expected) != 0) fprintf(stderr, "  %s: got \"%s\", expected \"%s\"\n", closing, ids, expected);
    CHECK(strcmp(ids, expected) == 0);
}

/* One conversation, given once as records and once as JSON text. A chatbot message calls a and
 * b; the tool message for b returns a document with an id, one without, and a plain text. Two
 * top-level documents come first, as the pseudo tool call 0. */
static const char* const kTopDocuments[] = {"{\"id\": \"doc-a\"}", "{\"id\": \"doc-b\", \"text\": \"x\"}"};
/* This is the same history that give_records builds. Numbering the tool calls puts the pseudo call
   for the top-level documents at 0, call a at 1 and call b at 2, so the tool message's three
   results belong to index 2. */
static const char* const kMessagesJson =
    "[{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": \"Rain?\"}]},"
    " {\"role\": \"chatbot\", \"tool_calls\": [{\"id\": \"a\", \"name\": \"search\", \"parameters\": \"{}\"},"
    "                                        {\"id\": \"b\", \"name\": \"search\", \"parameters\": \"{}\"}]},"
    " {\"role\": \"tool\", \"tool_call_id\": \"b\", \"content\": ["
    "   {\"type\": \"document\", \"document\": {\"id\": \"web-1\"}},"
    "   {\"type\": \"document\", \"document\": {\"title\": \"no id\"}},"
    "   {\"type\": \"text\", \"text\": \"plain\"}]}]";
static const char* const kDocumentsJson = "[{\"id\": \"doc-a\"}, {\"id\": \"doc-b\", \"text\": \"x\"}]";

static void give_records(ParlanFilterOptions* options) {
    /* These initializers are positional, so their order must follow the CContent and CMessage
       declarations. */
    static const CContent question = {PARLAN_CONTENT_TEXT, "Rain?", NULL, NULL, NULL, NULL, 0};
    static const CToolCall calls[] = {{"a", "search", "{}"}, {"b", "search", "{}"}};
    static const CContent results[] = {{PARLAN_CONTENT_DOCUMENT, NULL, NULL, NULL, "{\"id\": \"web-1\"}", NULL, 0},
                                       {PARLAN_CONTENT_DOCUMENT, NULL, NULL, NULL, "{\"title\": \"no id\"}", NULL, 0},
                                       {PARLAN_CONTENT_TEXT, "plain", NULL, NULL, NULL, NULL, 0}};
    const CMessage messages[] = {{PARLAN_ROLE_USER, &question, 1, NULL, 0, NULL, NULL, 0},
                                 {PARLAN_ROLE_CHATBOT, NULL, 0, calls, 2, NULL, NULL, 0},
                                 {PARLAN_ROLE_TOOL, results, 3, NULL, 0, "b", NULL, 0}};
    CHECK(parlan_filter_options_with_message_history(options, messages, 3, kTopDocuments, 2) == PARLAN_ERROR_NONE);
}

static void give_json(ParlanFilterOptions* options) {
    /* error starts non-NULL so the check below proves that a successful call writes NULL into it
       instead of leaving it untouched. */
    char* error = (char*)"untouched";
    CHECK(parlan_filter_options_with_message_history_json(options, kMessagesJson, kDocumentsJson, &error) ==
          PARLAN_ERROR_NONE);
    CHECK(error == NULL);
}

static void test_conversation(void (*give)(ParlanFilterOptions*)) {
    ParlanFilterOptions* options = parlan_filter_options_new();
    parlan_filter_options_vrk4(options);
    give(options);
    /* Index 0 is the top-level document list: "0:[1]" picks doc-b, and "0:[0,1]" picks both in
       order. */
    expect_ids(options, "</co: 0:[1]>", "doc-b");
    expect_ids(options, "</co: 0:[0,1]>", "doc-a|doc-b");
    /* Call a has no results, call b three: with an id, without one, plain text. */
    expect_ids(options, "</co: 2:[0,1,2]>", "web-1||");
    expect_ids(options, "</co: 1:[0],2:[0]>", ";web-1");
    /* Indices past the table: no tool call 3, no result 5 of tool call 0. */
    expect_ids(options, "</co: 3:[0]>", "");
    expect_ids(options, "</co: 0:[5]>", "");
    parlan_filter_options_free(options);
}

static void test_without_history(void) {
    ParlanFilterOptions* options = parlan_filter_options_new();
    parlan_filter_options_vrk4(options);
    /* With no history the citation still parses, but its source resolves to no ids, giving "". */
    expect_ids(options, "</co: 0:[1]>", "");
    parlan_filter_options_free(options);
}

static void test_replaced_and_kept(void) {
    const char* first[] = {"{\"id\": \"first\"}"};
    const char* second[] = {"{\"id\": \"second\"}"};
    char* error = NULL;
    ParlanFilterOptions* options = parlan_filter_options_new();
    ParlanFilter* early;
    CAggregatedResult* r;
    parlan_filter_options_vrk4(options);
    /* Messages may be NULL with a count of 0 when only documents are given. */
    CHECK(parlan_filter_options_with_message_history(options, NULL, 0, first, 1) == PARLAN_ERROR_NONE);
    early = parlan_filter_new(options);
    /* A second call replaces the history instead of adding to it, so only "second" resolves below. */
    CHECK(parlan_filter_options_with_message_history(options, NULL, 0, second, 1) == PARLAN_ERROR_NONE);
    expect_ids(options, "</co: 0:[0]>", "second");

    /* A filter made before the second call keeps the first history. */
    r = parlan_filter_write_decoded(early, "<|START_TEXT|><co>a</co: 0:[0]>");
    CHECK(r != NULL && r->result != NULL && r->result->citations_len == 1);
    if (r != NULL && r->result != NULL && r->result->citations_len == 1) {
        CHECK(r->result->citation_document_ids[0].sources_len == 1);
        CHECK(r->result->citation_document_ids[0].sources[0].document_ids_len == 1);
        CHECK(strcmp(r->result->citation_document_ids[0].sources[0].document_ids[0], "first") == 0);
    }
    parlan_aggregated_result_free(r);
    parlan_filter_free(early);

    /* A refused history leaves the options as they were. */
    CHECK(parlan_filter_options_with_message_history_json(options, "[{\"role\": \"bot\"}]", NULL, &error) ==
          PARLAN_ERROR_INVALID_CONFIG);
    /* The error message points to the rejected element by its position and field. */
    CHECK(starts_with(error, "Invalid messages: [0].role: invalid Role 'bot'"));
    parlan_string_free(error);
    expect_ids(options, "</co: 0:[0]>", "second");

    /* Empty lists clear it. */
    CHECK(parlan_filter_options_with_message_history_json(options, "[]", NULL, NULL) == PARLAN_ERROR_NONE);
    expect_ids(options, "</co: 0:[0]>", "");
    parlan_filter_options_free(options);
}

static void test_refusals(void) {
    static const struct {
        const char* messages;
        const char* documents;
        int kind;
        const char* prefix;
    } cases[] = {
        {"[", NULL, PARLAN_ERROR_INVALID_CONFIG, "Invalid messages: "},
        {"{}", NULL, PARLAN_ERROR_INVALID_CONFIG, "Invalid messages: "},
        {"[{\"role\": \"user\", \"colour\": 1}]", NULL, PARLAN_ERROR_INVALID_CONFIG, "Invalid messages: [0]"},
        {NULL, "[1]", PARLAN_ERROR_INVALID_CONFIG, "Invalid documents: [0]"},
        {NULL, "[{\"id\": \"\xff\"}]", PARLAN_ERROR_INVALID_CONFIG, "Invalid documents: "},
    };
    size_t i;
    ParlanFilterOptions* options = parlan_filter_options_new();
    char* error = NULL;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const int kind =
            parlan_filter_options_with_message_history_json(options, cases[i].messages, cases[i].documents, &error);
        if (kind != cases[i].kind || !starts_with(error, cases[i].prefix)) {
            fprintf(stderr, "  case %zu: kind %d, error %s\n", i, kind, error ? error : "(null)");
        }
        CHECK(kind == cases[i].kind);
        CHECK(starts_with(error, cases[i].prefix));
        parlan_string_free(error);
        /* error is reset so that a case which fails to set it cannot pass on the previous case's
           message. */
        error = NULL;
    }
    /* NULL options are reported as an invalid argument with a fixed message, unlike the
       invalid-config kind used for bad history. */
    CHECK(parlan_filter_options_with_message_history_json(NULL, "[]", "[]", &error) == PARLAN_ERROR_INVALID_ARGUMENT);
    CHECK(error != NULL && strcmp(error, "null options pointer") == 0);
    parlan_string_free(error);
    CHECK(parlan_filter_options_with_message_history(NULL, NULL, 0, NULL, 0) == PARLAN_ERROR_INVALID_ARGUMENT);
    parlan_filter_options_free(options);
}

int main(void) {
    test_conversation(give_records);
    test_conversation(give_json);
    test_without_history();
    test_replaced_and_kept();
    test_refusals();
    return check_summary();
}
