/* The C interface end to end: render a Vornak 5 prompt that offers a tool, stream the model's
 * answer (a tool call) through the filter, and parse a vision model's output. */
#include <stdio.h>
#include <string.h>

#include <vantel_parlan/parlan.h>

static int render_prompt(void) {
    /* The third field is the tool's parameter schema as a JSON string: an object with one string
       property, "city". */
    CTool tool = {"get_weather", "Returns the weather for a city.",
                  "{\"type\": \"object\", \"properties\": {\"city\": {\"type\": \"string\"}}}"};
    CContent question = {PARLAN_CONTENT_TEXT, "What is the weather in Paris?", NULL, NULL, NULL, NULL, 0};
    /* A user message whose content array is the single text item above, with length 1; its
       remaining fields are left NULL or zero. */
    CMessage message = {PARLAN_ROLE_USER, &question, 1, NULL, 0, NULL, NULL, 0};
    CRenderVrk4Options options;
    CRenderResult* rendered;
    int ok;

    /* Zeroing first leaves every field not set below at NULL or 0, so only the messages, templates
       and tools carry values. */
    memset(&options, 0, sizeof options);
    options.messages = &message;
    options.messages_len = 1;
    options.template = "";
    options.template_jinja = "";
    options.available_tools = &tool;
    options.available_tools_len = 1;

    rendered = parlan_render_vrk5(&options);
    /* Success needs both a returned struct and a result string; a NULL struct is reported below as
       out of memory. */
    ok = rendered != NULL && rendered->result != NULL;
    if (ok) {
        printf("== prompt (%zu bytes)\n%s\n\n", strlen(rendered->result), rendered->result);
    } else {
        fprintf(stderr, "render failed: %s\n", rendered && rendered->error ? rendered->error : "out of memory");
    }
    parlan_render_result_free(rendered);
    return ok;
}

static int stream_tool_call(void) {
    /* The pieces split the tool name ("get_w" + "eather") and the city ("Pa" + "ris") across
       writes, so the filter must join markup that arrives in parts. */
    const char* tokens[] = {"<|START_THINKING|>I should check",
                            " the weather.<|END_THINKING|>",
                            "<cofl:tool_calls><cofl:tool_call id=\"0\" name=\"get_w",
                            "eather\">",
                            "<cofl:value name=\"city\" type=\"raw\">Pa",
                            "ris</cofl:value>",
                            "</cofl:tool_call></cofl:tool_calls>"};
    const size_t count = sizeof tokens / sizeof tokens[0];
    size_t i, k;
    int calls = 0;
    ParlanFilterOptions* options = parlan_filter_options_new();
    ParlanFilter* filter;

    parlan_filter_options_vrk5(options);
    filter = parlan_filter_new(options);
    /* The options are freed as soon as the filter exists, as in the quickstart, where the filter
       keeps its own copy. */
    parlan_filter_options_free(options);

    printf("== streaming the generation\n");
    /* The loop runs count + 1 times: with 7 tokens, passes 0 to 6 each write one token and pass 7
       flushes whatever the filter still holds. */
    for (i = 0; i <= count; ++i) {
        CAggregatedResult* r =
            i < count ? parlan_filter_write_decoded(filter, tokens[i]) : parlan_filter_flush_partials(filter);
        if (r == NULL || r->result == NULL) {
            fprintf(stderr, "filter failed: %s\n", r && r->error ? r->error : "out of memory");
            parlan_aggregated_result_free(r);
            parlan_filter_free(filter);
            return 0;
        }
        if (r->result->reasoning) printf("reasoning: %s\n", r->result->reasoning);
        if (r->result->content) printf("content:   %s\n", r->result->content);
        /* Each result lists the tool-call pieces it produced, keyed by index, so one call can
           appear in several results; calls counts these entries, and only whether it is above 0
           matters. */
        for (k = 0; k < r->result->tool_calls_len; ++k) {
            const CAccumulatedToolCall* call = &r->result->tool_calls[k];
            printf("tool call %zu: id=\"%s\" name=\"%s\" arguments+=\"%s\"\n", call->index, call->id, call->name,
                   call->arguments);
            ++calls;
        }
        parlan_aggregated_result_free(r);
    }
    parlan_filter_free(filter);
    printf("\n");
    return calls > 0;
}

static int parse_vision(void) {
    CVisionGenerationResult* parsed = parlan_parse_vision_generation(
        "Quarterly figures:\n[visual_element]\ntype: table\nbbox: 10, 20, 300, 180\ntitle: Revenue\n"
        "html: <table><tr><td>Q1</td><td>12</td></tr></table>\n[/visual_element]\n");
    size_t i;
    int ok = parsed != NULL && parsed->generation != NULL;
    printf("== vision segments\n");
    /* Testing ok in the loop condition keeps parsed->generation from being read when parsing
       failed. */
    for (i = 0; ok && i < parsed->generation->segments_len; ++i) {
        const CVisionSegment* s = &parsed->generation->segments[i];
        if (s->segment_type == 0) {
            printf("text: %s", s->text);
        } else {
            /* A NULL title prints as "-"; bbox below is likewise optional and is printed only when
               present. */
            printf("element: type=%s title=%s", s->element->type, s->element->title ? s->element->title : "-");
            if (s->element->bbox) {
                printf(" bbox=(%d, %d, %d, %d)", s->element->bbox->top_left_x, s->element->bbox->top_left_y,
                       s->element->bbox->bottom_right_x, s->element->bbox->bottom_right_y);
            }
            printf("\n");
        }
    }
    if (!ok) fprintf(stderr, "vision parse failed: %s\n", parsed && parsed->error ? parsed->error : "out of memory");
    parlan_vision_generation_free(parsed);
    return ok;
}

int main(void) {
    /* The && chain stops at the first step that returns 0, and any failure makes the exit status
       1. */
    const int ok = render_prompt() && stream_tool_call() && parse_vision();
    return ok ? 0 : 1;
}
