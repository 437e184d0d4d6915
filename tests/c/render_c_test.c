/* The render family of the C interface, exercised from plain C. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "vantel_parlan/parlan.h"

static const CContent hi_content = {PARLAN_CONTENT_TEXT, "Hi", NULL, NULL, NULL, NULL, 0};
/* This single user message "Hi" is the default message list for the tests in this file. */
static const CMessage hi_message = {PARLAN_ROLE_USER, &hi_content, 1, NULL, 0, NULL, NULL, 0};

static CRenderVrk4Options vrk4_defaults(void) {
    CRenderVrk4Options options;
    /* memset zeroes every option the test leaves unset (pointers NULL, lengths 0, flags false), so
       each test differs from these defaults only in the fields it assigns. */
    memset(&options, 0, sizeof options);
    options.messages = &hi_message;
    options.messages_len = 1;
    options.template = "";
    options.template_jinja = "";
    return options;
}

/* Renders and returns a copy of the prompt (NULL on failure); frees the record. */
static char* render4(const CRenderVrk4Options* options, int format5) {
    /* format5 selects the vrk5 renderer. Both renderers read the same CRenderVrk4Options record. */
    CRenderResult* r = format5 ? parlan_render_vrk5(options) : parlan_render_vrk4(options);
    char* prompt = NULL;
    CHECK(r != NULL);
    if (r != NULL && r->result != NULL) {
        CHECK(r->error == NULL);
        /* The prompt is copied because the record, and r->result with it, is freed below; the
           caller releases the copy with free(). */
        prompt = malloc(strlen(r->result) + 1);
        strcpy(prompt, r->result);
    } else if (r != NULL) {
        /* On failure the error is printed and NULL is returned, so the caller's prompt checks fail
           without a dereference. */
        fprintf(stderr, "render failed: %s\n", r->error ? r->error : "(no message)");
    }
    parlan_render_result_free(r);
    return prompt;
}

static void test_null_options(void) {
    CRenderResult* r = parlan_render_vrk3(NULL);
    /* Each renderer reports NULL options as a record with a fixed error message rather than a NULL
       record. */
    CHECK(r != NULL && r->result == NULL && r->error != NULL && strcmp(r->error, "null options pointer") == 0);
    parlan_render_result_free(r);
    r = parlan_render_vrk4(NULL);
    CHECK(r != NULL && r->result == NULL && strcmp(r->error, "null options pointer") == 0);
    parlan_render_result_free(r);
    r = parlan_render_vrk5(NULL);
    CHECK(r != NULL && r->result == NULL && strcmp(r->error, "null options pointer") == 0);
    parlan_render_result_free(r);
    /* Freeing a NULL record must be accepted. */
    parlan_render_result_free(NULL);
}

static void test_vrk3_renders_a_user_message(void) {
    CRenderVrk3Options options;
    CRenderResult* r;
    memset(&options, 0, sizeof options);
    options.messages = &hi_message;
    options.messages_len = 1;
    options.template = "";
    options.template_jinja = "";
    r = parlan_render_vrk3(&options);
    /* The vrk3 prompt must begin with <BOS_TOKEN> and contain the message text. */
    CHECK(r != NULL && r->error == NULL && starts_with(r->result, "<BOS_TOKEN>") && strstr(r->result, "Hi") != NULL);
    parlan_render_result_free(r);
}

static void test_jinja_text_counts_only_on_the_jinja_path(void) {
    CRenderVrk4Options options = vrk4_defaults();
    char* builtin = render4(&options, 0);
    char* ignored;
    char* custom;
    options.template_jinja = "custom {{ messages|length }}";
    ignored = render4(&options, 0);
    /* template_jinja is ignored while use_jinja is false, so the prompt matches the built-in
       render. */
    CHECK(builtin != NULL && ignored != NULL && strcmp(builtin, ignored) == 0);
    options.use_jinja = true;
    custom = render4(&options, 0);
    /* With one message, "{{ messages|length }}" renders "custom 1". */
    CHECK(custom != NULL && strcmp(custom, "custom 1") == 0);
    free(builtin);
    free(ignored);
    free(custom);
}

static void test_documents_keep_their_positions(void) {
    const char* documents[] = {"{\"title\": \"a\"}", "not json", NULL, "[1, 2]"};
    CRenderVrk4Options options = vrk4_defaults();
    char* prompt;
    options.documents = documents;
    options.documents_len = 4;
    options.use_jinja = true;
    options.template_jinja = "{{ documents|length }}";
    prompt = render4(&options, 0);
    /* All four documents, including the non-JSON text and the NULL entry, keep a slot, so the
       length is 4. */
    CHECK(prompt != NULL && strcmp(prompt, "4") == 0);
    free(prompt);
}

static void test_escape_table_keeps_string_values_only(void) {
    static const CContent content = {PARLAN_CONTENT_TEXT, "x<A>y<B>z", NULL, NULL, NULL, NULL, 0};
    static const CMessage message = {PARLAN_ROLE_USER, &content, 1, NULL, 0, NULL, NULL, 0};
    CRenderVrk4Options options = vrk4_defaults();
    char* prompt;
    options.messages = &message;
    /* The escape table is JSON whose string values replace their keys in message text. The
       non-string value 5 is ignored, so "x<A>y<B>z" becomes "x[A]y<B>z". */
    options.escaped_special_tokens = "{\"<A>\": \"[A]\", \"<B>\": 5}";
    prompt = render4(&options, 0);
    CHECK(prompt != NULL && strstr(prompt, "x[A]y<B>z") != NULL);
    free(prompt);
}

static void test_template_errors(void) {
    CRenderVrk4Options options = vrk4_defaults();
    CRenderResult* r;
    options.use_jinja = true;
    options.template_jinja = "{% if %}";
    r = parlan_render_vrk4(&options);
    /* "{% if %}" has no condition, so the template fails to parse and no prompt is returned. */
    CHECK(r != NULL && r->result == NULL && starts_with(r->error, "Template parsing error: "));
    parlan_render_result_free(r);
    /* Invalid UTF-8 in a template is replaced like in every other string, not a library defect. */
    options.template_jinja = "bad \xff template";
    r = parlan_render_vrk4(&options);
    CHECK(r != NULL && r->error == NULL && r->result != NULL && strcmp(r->result, "bad \xEF\xBF\xBD template") == 0);
    parlan_render_result_free(r);
    options.use_jinja = false;
    /* \xc3 opens a two-byte UTF-8 sequence that the string ends before completing, so the rendered
       text ends in U+FFFD. With use_jinja false, the PARLAN_TEMPLATE_FIELD text is what gets
       rendered. */
    options.PARLAN_TEMPLATE_FIELD = "liquid \xc3";
    options.template_jinja = "";
    r = parlan_render_vrk4(&options);
    CHECK(r != NULL && r->error == NULL && r->result != NULL && strcmp(r->result, "liquid \xEF\xBF\xBD") == 0);
    parlan_render_result_free(r);
    options.PARLAN_TEMPLATE_FIELD = "";
    options.use_jinja = true;
    /* With use_jinja set and template_jinja empty, template_id is looked up, and an unknown id is
       reported as a validation error naming that id. */
    options.template_id = "no-such-template";
    options.template_jinja = "";
    r = parlan_render_vrk4(&options);
    CHECK(r != NULL && r->result == NULL &&
          strcmp(r->error, "Template validation error: unknown template id: no-such-template") == 0);
    parlan_render_result_free(r);
}

static void test_vrk5_reads_the_vrk4_record_with_tools(void) {
    static const CTool tool = {"web_search", "Searches the web.",
                               "{\"type\": \"object\", \"properties\": {\"query\": {\"type\": \"string\"}}}"};
    static const CToolCall call = {"call_0", "web_search", "{\"query\": \"tallest mountain\"}"};
    static const CContent result_doc = {
        PARLAN_CONTENT_DOCUMENT, NULL, NULL, NULL, "{\"id\": \"doc-1\", \"text\": \"Everest\"}", NULL, 0};
    CMessage messages[3];
    CRenderVrk4Options options = vrk4_defaults();
    char* prompt;
    messages[0] = hi_message;
    /* Each message is zeroed first so its unset members are NULL or 0. The tool message is tied to
       the call through tool_call_id "call_0". */
    memset(&messages[1], 0, sizeof messages[1]);
    messages[1].role = PARLAN_ROLE_CHATBOT;
    messages[1].tool_calls = &call;
    messages[1].tool_calls_len = 1;
    memset(&messages[2], 0, sizeof messages[2]);
    messages[2].role = PARLAN_ROLE_TOOL;
    messages[2].tool_call_id = "call_0";
    messages[2].content = &result_doc;
    messages[2].content_len = 1;
    options.messages = messages;
    options.messages_len = 3;
    options.available_tools = &tool;
    options.available_tools_len = 1;
    prompt = render4(&options, 1);
    /* The vrk5 prompt must name the tool, use "<cofl:" markup and include the tool result's
       document text. */
    CHECK(prompt != NULL && strstr(prompt, "web_search") != NULL && strstr(prompt, "<cofl:") != NULL);
    CHECK(prompt != NULL && strstr(prompt, "Everest") != NULL);
    free(prompt);
}

int main(void) {
    test_null_options();
    test_vrk3_renders_a_user_message();
    test_jinja_text_counts_only_on_the_jinja_path();
    test_documents_keep_their_positions();
    test_escape_table_keeps_string_values_only();
    test_template_errors();
    test_vrk5_reads_the_vrk4_record_with_tools();
    return check_summary();
}
