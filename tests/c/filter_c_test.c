/* The filter family of the C interface, exercised from plain C. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "vantel_parlan/parlan.h"

/* True when a write's result carries nothing at all. */
static int is_empty_result(const CAggregatedResult* r) {
    return r != NULL && r->error == NULL && r->result != NULL && r->result->content == NULL &&
           r->result->reasoning == NULL && r->result->tool_calls == NULL && r->result->tool_calls_len == 0 &&
           r->result->citations == NULL && r->result->citations_len == 0 && r->result->search_queries == NULL &&
           r->result->search_queries_len == 0;
}

/* Writes each token, appending content and reasoning into the buffers; frees every result. */
static void feed(ParlanFilter* filter, const char* const* tokens, size_t count, char* content, char* reasoning) {
    size_t i;
    /* The loop makes count + 1 passes. Each of the first count passes writes one token, and the
       last pass calls parlan_filter_flush_partials, so text the filter is still holding back (such
       as a possible stop or tag) reaches the buffers. With count 2 the passes are write, write,
       flush. */
    for (i = 0; i <= count; ++i) {
        CAggregatedResult* r =
            i < count ? parlan_filter_write_decoded(filter, tokens[i]) : parlan_filter_flush_partials(filter);
        /* CHECK records a failed step but the loop keeps going, so later tokens are still fed and
           every record is still freed. */
        CHECK(r != NULL && r->error == NULL && r->result != NULL);
        /* This guard repeats the check so that a NULL record or result is skipped rather than
           dereferenced. Content and reasoning that are absent come back as NULL rather than as
           empty strings, so each field is tested on its own. */
        if (r != NULL && r->result != NULL) {
            /* strcat needs content and reasoning to be NUL-terminated and large enough for
               everything appended across all passes; the caller chooses their size. */
            if (r->result->content) strcat(content, r->result->content);
            if (r->result->reasoning) strcat(reasoning, r->result->reasoning);
        }
        /* Each record is freed as soon as its text has been appended, because nothing here keeps a
           pointer into it. */
        parlan_aggregated_result_free(r);
    }
}

static void test_null_options_pass_text_through(void) {
    /* NULL options give a filter with no special handling, so the marker text comes back verbatim
       as content and nothing goes to reasoning. */
    ParlanFilter* filter = parlan_filter_new(NULL);
    CAggregatedResult* r = parlan_filter_write_decoded(filter, "Hello <|START_TEXT|> world");
    CHECK(r != NULL && r->result != NULL && str_eq(r->result->content, "Hello <|START_TEXT|> world"));
    CHECK(r != NULL && r->result != NULL && r->result->reasoning == NULL);
    parlan_aggregated_result_free(r);
    parlan_filter_free(filter);
}

static void test_invalid_utf8_becomes_replacement_character(void) {
    ParlanFilter* filter = parlan_filter_new(NULL);
    /* The literal is split so that the hex escape stops after ff. In a single literal "\xffb", b
       would be read as a further hex digit of the escape. */
    CAggregatedResult* r = parlan_filter_write_decoded(filter,
                                                       "a\xff"
                                                       "b");
    /* The lone 0xFF byte is not valid UTF-8. It comes back as U+FFFD, encoded as EF BF BD, between
       the unchanged a and b. */
    CHECK(r != NULL && r->result != NULL &&
          str_eq(r->result->content,
                 "a\xEF\xBF\xBD"
                 "b"));
    parlan_aggregated_result_free(r);
    parlan_filter_free(filter);
}

static void test_null_arguments_are_tolerated(void) {
    ParlanFilterOptions* options = parlan_filter_options_new();
    ParlanFilter* filter = parlan_filter_new(options);
    CAggregatedResult* r;
    /* A NULL filter or a NULL token gives a NULL record, not an error record. */
    CHECK(parlan_filter_write_decoded(NULL, "x") == NULL);
    CHECK(parlan_filter_write_decoded(filter, NULL) == NULL);
    CHECK(parlan_filter_flush_partials(NULL) == NULL);
    /* This call and the ones up to the final free pass NULL where an object or array is expected;
       the test only requires that each returns without crashing. */
    parlan_filter_options_vrk4(NULL);
    parlan_filter_options_with_chunk_size(NULL, 3);
    parlan_filter_options_remove_token(options, NULL);
    /* A NULL stop array with a non-zero count must also be accepted. */
    parlan_filter_options_with_inclusive_stops(options, NULL, 3);
    parlan_filter_options_free(NULL);
    parlan_filter_free(NULL);
    parlan_aggregated_result_free(NULL);
    /* The null write left the filter unchanged: the next write is handled normally. */
    r = parlan_filter_write_decoded(filter, "still here");
    CHECK(r != NULL && r->result != NULL && str_eq(r->result->content, "still here"));
    parlan_aggregated_result_free(r);
    parlan_filter_free(filter);
    parlan_filter_options_free(options);
}

static void test_empty_write_gives_empty_non_null_result(void) {
    ParlanFilterOptions* options = parlan_filter_options_new();
    ParlanFilter* filter;
    CAggregatedResult* r;
    /* Under the vrk4 preset <|START_TEXT|> is a control marker, so a write holding only that
       marker returns a record that exists but carries nothing. */
    parlan_filter_options_vrk4(options);
    filter = parlan_filter_new(options);
    r = parlan_filter_write_decoded(filter, "<|START_TEXT|>");
    CHECK(is_empty_result(r));
    parlan_aggregated_result_free(r);
    parlan_filter_free(filter);
    parlan_filter_options_free(options);
}

static void test_stop_lists_are_replaced_not_extended(void) {
    const char* first[] = {"STOP"};
    const char* second[] = {"END"};
    char content[256] = "", reasoning[256] = "";
    const char* tokens[] = {"a STOP b ", "END c"};
    ParlanFilterOptions* options = parlan_filter_options_new();
    ParlanFilter* filter;
    parlan_filter_options_with_exclusive_stops(options, first, 1);
    /* The second call replaces the first list, so only END is a stop. "a STOP b " passes through
       whole, then END in "END c" is an exclusive stop: it and everything after it are dropped,
       leaving "a STOP b ". */
    parlan_filter_options_with_exclusive_stops(options, second, 1);
    filter = parlan_filter_new(options);
    feed(filter, tokens, 2, content, reasoning);
    CHECK(str_eq(content, "a STOP b "));
    parlan_filter_free(filter);
    parlan_filter_options_free(options);
}

static void test_null_stop_element_reads_as_empty_stop(void) {
    const char* stops[] = {NULL, "STOP", NULL};
    char content[256] = "", reasoning[256] = "";
    const char* tokens[] = {"a STOP b"};
    ParlanFilterOptions* options = parlan_filter_options_new();
    ParlanFilter* filter;
    /* The count of 3 includes both NULL entries. Only STOP cuts the text: "a STOP b" ends before
       the exclusive stop, giving "a ". */
    parlan_filter_options_with_exclusive_stops(options, stops, 3);
    filter = parlan_filter_new(options);
    feed(filter, tokens, 1, content, reasoning);
    CHECK(str_eq(content, "a "));
    parlan_filter_free(filter);
    parlan_filter_options_free(options);
}

static void test_remove_token_and_freed_options(void) {
    char content[256] = "", reasoning[256] = "";
    const char* tokens[] = {"<|START_TEXT|>", "Hi", "<|END_TEXT|>", "gone"};
    ParlanFilterOptions* options = parlan_filter_options_new();
    ParlanFilter* filter;
    parlan_filter_options_vrk4(options);
    /* A token that never appears in the input is accepted and has no visible effect. */
    parlan_filter_options_remove_token(options, "<|NOT_A_TOKEN|>");
    filter = parlan_filter_new(options);
    /* The filter keeps its own copy: freeing the options must not matter. */
    parlan_filter_options_free(options);
    /* The start marker is dropped and "Hi" becomes content. The end marker closes the text, so
       "gone" after it is never emitted, and no reasoning appears. */
    feed(filter, tokens, 4, content, reasoning);
    CHECK(str_eq(content, "Hi"));
    CHECK(str_eq(reasoning, ""));
    parlan_filter_free(filter);
}

static void test_vrk4_generation_with_thinking_and_citation(void) {
    const char* tokens[] = {
        "<|START_THINKING|>", "I should ", "look.",       "<|END_THINKING|>", "<|START_TEXT|>", "Hello <co>", "wor",
        "ld</co: 0:[1,2],",   "1:[0]>!",   "<|END_TEXT|>"};
    /* The count is derived from the array, so adding a token needs no other change. */
    const size_t count = sizeof tokens / sizeof tokens[0];
    char content[256] = "", reasoning[256] = "";
    size_t citations = 0, i;
    ParlanFilterOptions* options = parlan_filter_options_new();
    ParlanFilter* filter;
    parlan_filter_options_vrk4(options);
    filter = parlan_filter_new(options);
    /* This is the same write-then-flush pattern as feed, kept inline so that each record's
       citations can be inspected before the record is freed. */
    for (i = 0; i <= count; ++i) {
        CAggregatedResult* r =
            i < count ? parlan_filter_write_decoded(filter, tokens[i]) : parlan_filter_flush_partials(filter);
        CHECK(r != NULL && r->error == NULL && r->result != NULL);
        if (r->result->content) strcat(content, r->result->content);
        if (r->result->reasoning) strcat(reasoning, r->result->reasoning);
        /* The citation is expected in exactly one record. That record is checked field by field
           and counted, and the count is checked after the loop. */
        if (r->result->citations_len == 1) {
            const CFilterCitation* c = &r->result->citations[0];
            ++citations;
            /* The indices count into the visible content "Hello world!". "Hello " is 6 bytes, so
               "world" spans 6 up to 11 (end exclusive), even though its text arrived as "wor" and
               "ld" and the <co> tags are removed. */
            CHECK(c->start_index == 6 && c->end_index == 11 && str_eq(c->text, "world") && !c->is_thinking);
            /* The closing tag "0:[1,2],1:[0]>", split over two writes, lists two sources in
               written order: tool call 0 with results 1 and 2, then tool call 1 with result 0. */
            CHECK(c->sources_len == 2);
            CHECK(c->sources[0].tool_call_index == 0 && c->sources[0].tool_result_indices_len == 2 &&
                  c->sources[0].tool_result_indices[0] == 1 && c->sources[0].tool_result_indices[1] == 2);
            CHECK(c->sources[1].tool_call_index == 1 && c->sources[1].tool_result_indices_len == 1 &&
                  c->sources[1].tool_result_indices[0] == 0);
        }
        parlan_aggregated_result_free(r);
    }
    CHECK(citations == 1);
    /* The thinking text is joined across writes with its markers removed. */
    CHECK(str_eq(reasoning, "I should look."));
    CHECK(str_eq(content, "Hello world!"));
    parlan_filter_free(filter);
    parlan_filter_options_free(options);
}

static void test_search_queries(void) {
    const char* tokens[] = {"Search:", " first", "|||", " second"};
    size_t i, seen = 0;
    ParlanFilterOptions* options = parlan_filter_options_new();
    ParlanFilter* filter;
    /* With this option "Search:" opens a list of queries separated by "|||". The check below shows
       the leading space of " first" trimmed from the query text. */
    parlan_filter_options_handle_search_query(options);
    filter = parlan_filter_new(options);
    for (i = 0; i <= 4; ++i) {
        CAggregatedResult* r =
            i < 4 ? parlan_filter_write_decoded(filter, tokens[i]) : parlan_filter_flush_partials(filter);
        size_t k;
        /* seen counts queries across all records, so each delta's index must equal the number of
           queries already seen: 0 for "first", 1 for "second". */
        for (k = 0; r->result && k < r->result->search_queries_len; ++k, ++seen) {
            const CSearchQueryDelta* q = &r->result->search_queries[k];
            CHECK(q->index == seen && str_eq(q->text, seen == 0 ? "first" : "second"));
        }
        parlan_aggregated_result_free(r);
    }
    /* Exactly two deltas must arrive across all records, so a query reported twice or never
       reported fails. */
    CHECK(seen == 2);
    parlan_filter_free(filter);
    parlan_filter_options_free(options);
}

/* Tool-call fragments arrive over several writes; the caller appends them per index. */
static void test_vrk4_tool_calls_stream_in_fragments(void) {
    const char* tokens[] = {"<|START_ACTION|>[{\"tool_call_id\": \"",
                            "7\", \"tool_na",
                            "me\": \"search\", \"param",
                            "eters\": {\"query\": \"tall",
                            "est\", \"limit\": 3}}, {\"tool_call_id\": \"8\", ",
                            "\"tool_name\": \"noop\", \"parameters\": {}}]",
                            "<|END_ACTION|>"};
    const size_t count = sizeof tokens / sizeof tokens[0];
    /* These are per-index accumulators. An id or name is taken from whichever fragment carries it
       non-empty, while argument text is appended fragment by fragment. */
    char ids[2][32] = {"", ""}, names[2][32] = {"", ""}, arguments[2][128] = {"", ""};
    size_t i, k;
    ParlanFilterOptions* options = parlan_filter_options_new();
    ParlanFilter* filter;
    parlan_filter_options_vrk4(options);
    filter = parlan_filter_new(options);
    /* The options are freed right after the filter is made; the filter goes on working without
       them. */
    parlan_filter_options_free(options);
    for (i = 0; i <= count; ++i) {
        CAggregatedResult* r =
            i < count ? parlan_filter_write_decoded(filter, tokens[i]) : parlan_filter_flush_partials(filter);
        CHECK(r != NULL && r->result != NULL);
        for (k = 0; r->result && k < r->result->tool_calls_len; ++k) {
            const CAccumulatedToolCall* call = &r->result->tool_calls[k];
            /* Every delta must have non-NULL id, name and arguments, which may be empty, and an
               index below 2, because the action block holds two calls. */
            CHECK(call->index < 2 && call->id != NULL && call->name != NULL && call->arguments != NULL);
            /* Out-of-range indices are skipped so that they cannot write past the two-slot arrays
               once CHECK has recorded them. */
            if (call->index >= 2) continue;
            /* An empty id or name means this fragment does not carry that field, so an earlier
               value is not overwritten. */
            if (call->id[0] != '\0') strcpy(ids[call->index], call->id);
            if (call->name[0] != '\0') strcpy(names[call->index], call->name);
            strcat(arguments[call->index], call->arguments);
            /* stream_processed_params is not set here, so no processed parameters may appear. */
            CHECK(call->processed_params == NULL && call->processed_params_len == 0);
        }
        parlan_aggregated_result_free(r);
    }
    CHECK(str_eq(ids[0], "7") && str_eq(names[0], "search"));
    CHECK(str_eq(arguments[0], "{\"query\": \"tallest\", \"limit\": 3}"));
    /* Call 8 declared parameters {}, yet its arguments are expected to stay empty. */
    CHECK(str_eq(ids[1], "8") && str_eq(names[1], "noop") && str_eq(arguments[1], ""));
    parlan_filter_free(filter);
}

/* With processed parameters, each parameter arrives as a name and value fragments. */
static void test_vrk5_processed_params(void) {
    const char* tokens[] = {"<cofl:tool_calls><cofl:tool_call id=\"c1\" name=\"lookup\">",
                            "<cofl:value name=\"city\" type=\"raw\">Par", "is</cofl:value>",
                            "</cofl:tool_call></cofl:tool_calls>"};
    char value[64] = "";
    size_t i, k, params = 0;
    ParlanFilterOptions* options = parlan_filter_options_new();
    ParlanFilter* filter;
    parlan_filter_options_vrk5(options);
    /* With vrk5 and this option, each parameter is reported with its name and successive
       value_delta fragments. */
    parlan_filter_options_stream_processed_params(options);
    filter = parlan_filter_new(options);
    for (i = 0; i <= 4; ++i) {
        CAggregatedResult* r =
            i < 4 ? parlan_filter_write_decoded(filter, tokens[i]) : parlan_filter_flush_partials(filter);
        for (k = 0; r->result && k < r->result->tool_calls_len; ++k) {
            const CAccumulatedToolCall* call = &r->result->tool_calls[k];
            size_t p;
            for (p = 0; p < call->processed_params_len; ++p, ++params) {
                CHECK(str_eq(call->processed_params[p].name, "city"));
                /* The fragments are appended in order. "Par" and "is" come from two writes, and
                   the final value is expected as the quoted JSON string "\"Paris\"". */
                strcat(value, call->processed_params[p].value_delta);
            }
        }
        parlan_aggregated_result_free(r);
    }
    /* The number of deltas is not fixed, since the value may be split; at least one must arrive. */
    CHECK(params > 0);
    CHECK(str_eq(value, "\"Paris\""));
    parlan_filter_free(filter);
    parlan_filter_options_free(options);
}

static void test_writes_after_flush_are_empty(void) {
    ParlanFilter* filter = parlan_filter_new(NULL);
    /* Flushing a fresh filter that was never written to gives an empty record, not NULL or an
       error. */
    CAggregatedResult* r = parlan_filter_flush_partials(filter);
    CHECK(is_empty_result(r));
    parlan_aggregated_result_free(r);
    /* A write after a flush still returns a non-NULL empty record with no error, and "late text"
       is not emitted. */
    r = parlan_filter_write_decoded(filter, "late text");
    CHECK(is_empty_result(r));
    parlan_aggregated_result_free(r);
    parlan_filter_free(filter);
}

int main(void) {
    /* Each test builds and frees its own filter or options, so the order of these calls does not
       matter. */
    test_null_options_pass_text_through();
    test_invalid_utf8_becomes_replacement_character();
    test_null_stop_element_reads_as_empty_stop();
    test_null_arguments_are_tolerated();
    test_empty_write_gives_empty_non_null_result();
    test_stop_lists_are_replaced_not_extended();
    test_remove_token_and_freed_options();
    test_vrk4_generation_with_thinking_and_citation();
    test_search_queries();
    test_vrk4_tool_calls_stream_in_fragments();
    test_vrk5_processed_params();
    test_writes_after_flush_are_empty();
    return check_summary();
}
