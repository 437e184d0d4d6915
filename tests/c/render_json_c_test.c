/* Rendering from a JSON configuration, the kinds of failure beside their messages, and the
 * version, from plain C. Prompts are checked against the golden prompts of tests/golden, which are
 * checked against reference template engines. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "vantel_parlan/parlan.h"

/* The whole file, NUL-terminated; NULL when it cannot be read. */
static char* read_file(const char* path) {
    /* Opened in binary mode so that the size reported by ftell is the number of bytes fread must
       return; any short read frees the buffer and yields NULL. */
    FILE* file = fopen(path, "rb");
    char* text = NULL;
    long size;
    if (file == NULL) return NULL;
    /* Seek to the end to learn the size, then rewind; if any of the three steps fails, text stays
       NULL and the file is still closed below. */
    if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        /* One byte beyond the file's size holds the terminating NUL. */
        text = malloc((size_t)size + 1);
        if (text != NULL && fread(text, 1, (size_t)size, file) == (size_t)size) {
            text[size] = '\0';
        } else {
            /* free(NULL) is a no-op, so this branch also covers a failed malloc. */
            free(text);
            text = NULL;
        }
    }
    fclose(file);
    return text;
}

/* One user message with a single text part, the conversation whose rendering each golden
   user_only.txt holds. */
static const char* const kUserOnly =
    "{\"messages\": [{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": \"Hi\"}]}]}";

/* Takes ownership of r and always frees it. The golden file is read from
   VANTEL_SOURCE_DIR/tests/golden/<golden>/user_only.txt; a render error, error kind or missing
   prompt fails the check before any comparison, and the golden's name is printed so that a
   mismatch points at the preset. */
static void expect_golden(CRenderResult* r, const char* golden) {
    char path[1024];
    char* expected;
    snprintf(path, sizeof path, "%s/tests/golden/%s/user_only.txt", VANTEL_SOURCE_DIR, golden);
    expected = read_file(path);
    CHECK(expected != NULL);
    CHECK(r != NULL && r->error == NULL && r->error_kind == PARLAN_ERROR_NONE && r->result != NULL);
    /* Compare only when both strings exist, so that a failed read or render cannot pass NULL to
       strcmp. */
    if (expected != NULL && r != NULL && r->result != NULL) {
        if (strcmp(r->result, expected) != 0) fprintf(stderr, "  %s: prompt differs from the golden one\n", golden);
        CHECK(strcmp(r->result, expected) == 0);
    }
    free(expected);
    parlan_render_result_free(r);
}

/* The same conversation given as JSON text and as records renders the golden prompt. */
static void test_golden_prompts(void) {
    /* Positional initializers: a text part "Hi" and a user message holding that one part; the
       remaining fields are NULL or zero. */
    const CContent hi = {PARLAN_CONTENT_TEXT, "Hi", NULL, NULL, NULL, NULL, 0};
    const CMessage message = {PARLAN_ROLE_USER, &hi, 1, NULL, 0, NULL, NULL, 0};
    CRenderVrk3Options vrk3;
    CRenderVrk4Options vrk4;
    /* Zeroing first leaves every option not set below at NULL, zero or false. */
    memset(&vrk3, 0, sizeof vrk3);
    memset(&vrk4, 0, sizeof vrk4);
    /* Both option records point at the same single message. */
    vrk3.messages = vrk4.messages = &message;
    vrk3.messages_len = vrk4.messages_len = 1;
    vrk3.template = vrk3.template_jinja = vrk4.template = vrk4.template_jinja = "";

    /* The JSON calls and the record calls must each produce the same golden prompt for their
       preset. */
    expect_golden(parlan_render_vrk3_json(kUserOnly), "vrk3-liquid");
    expect_golden(parlan_render_vrk4_json(kUserOnly), "vrk4-liquid");
    expect_golden(parlan_render_vrk5_json(kUserOnly), "vrk5");
    expect_golden(parlan_render_vrk3(&vrk3), "vrk3-liquid");
    expect_golden(parlan_render_vrk4(&vrk4), "vrk4-liquid");
    /* The vrk5 record call takes the vrk4 options record. */
    expect_golden(parlan_render_vrk5(&vrk4), "vrk5");
    /* An explicit vrk5 template_id and the role spelled in upper case are expected to render the
       same vrk5 golden prompt. */
    expect_golden(parlan_render_vrk5_json("{\"template_id\": \"vrk5\", \"messages\": [{\"role\": \"USER\", "
                                          "\"content\": [{\"type\": \"text\", \"text\": \"Hi\"}]}]}"),
                  "vrk5");
}

/* Each configuration must fail with no prompt, the expected error kind, and an error message that
   begins with the expected prefix. */
static void test_failure_kinds(void) {
    /* format selects the call (3 for vrk3, 4 for vrk4, any other value for vrk5); prefix is
       matched as the start of the error text, so a complete message pins the text exactly. */
    static const struct {
        int format;
        const char* config;
        int kind;
        const char* prefix;
    } cases[] = {
        {4, "{", PARLAN_ERROR_INVALID_CONFIG, "Invalid config: "},
        {4, "[]", PARLAN_ERROR_INVALID_CONFIG, "Invalid config: "},
        {4, "{\"messages\": [{\"role\": \"bot\"}]}", PARLAN_ERROR_INVALID_CONFIG,
         "Invalid config: messages[0].role: invalid Role 'bot', expected one of: unknown, system, user, chatbot, tool"},
        {3, "{\"mesages\": []}", PARLAN_ERROR_INVALID_CONFIG, "Invalid config: "},
        {4, "{\"json_mode\": \"yes\"}", PARLAN_ERROR_INVALID_CONFIG, "Invalid config: json_mode: invalid type: "},
        {4, "{\"messages\": [], \"messages\": []}", PARLAN_ERROR_INVALID_CONFIG, "Invalid config: "},
        {4, "{\"dev_instruction\": \"caf\xe9\"}", PARLAN_ERROR_INVALID_CONFIG, "Invalid config: "},
        {4, "{\"messages\": [{\"role\": \"tool\", \"content\": [{\"type\": \"text\", \"text\": \"24\"}]}]}",
         PARLAN_ERROR_TEMPLATE_VALIDATION, "Template validation error: "},
        {4, "{\"use_jinja\": true, \"template_jinja\": \"{% if %}\"}", PARLAN_ERROR_JINJA_TEMPLATE,
         "Template parsing error: "},
        {3, "{\"template\": \"{% if %}\"}", PARLAN_ERROR_LIQUID_TEMPLATE, "Template parsing error: "},
        {3, "{\"template_id\": \"vrk9\", \"use_jinja\": true}", PARLAN_ERROR_TEMPLATE_VALIDATION,
         "Template validation error: unknown template id: vrk9"},
        {5,
         "{\"messages\": [{\"role\": \"chatbot\", \"tool_calls\": [{\"id\": \"a\", \"name\": \"f\", \"parameters\": "
         "\"{\"}]},"
         " {\"role\": \"tool\", \"tool_call_id\": \"a\", \"content\": [{\"type\": \"text\", \"text\": \"1\"}]}]}",
         PARLAN_ERROR_JSON_SERIALIZATION, "JSON serialization error: "},
    };
    /* The cases run in order: malformed JSON, a top-level array, an invalid role, a misspelt key,
       a wrongly typed field, a repeated key, a byte that is not valid UTF-8, a tool message with
       no preceding call, broken Jinja, broken Liquid, an unknown template id, and tool-call
       parameters that are not valid JSON. */
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CRenderResult* r = cases[i].format == 3   ? parlan_render_vrk3_json(cases[i].config)
                           : cases[i].format == 4 ? parlan_render_vrk4_json(cases[i].config)
                                                  : parlan_render_vrk5_json(cases[i].config);
        CHECK(r != NULL);
        if (r == NULL) continue;
        /* Printed before the checks so that a failure names the index of its case and the error
           actually received; a NULL error is printed as "(null)". */
        if (r->error_kind != cases[i].kind || !starts_with(r->error, cases[i].prefix)) {
            fprintf(stderr, "  case %zu: kind %d, error %s\n", i, r->error_kind, r->error ? r->error : "(null)");
        }
        /* A failed render must not carry a prompt alongside its error. */
        CHECK(r->result == NULL);
        CHECK(r->error_kind == cases[i].kind);
        CHECK(starts_with(r->error, cases[i].prefix));
        parlan_render_result_free(r);
    }
}

/* The record calls report the same kinds as the JSON ones. */
static void test_record_kinds(void) {
    /* A tool message with no tool call before it, which the JSON table reports as a template
       validation error. */
    const CContent text = {PARLAN_CONTENT_TEXT, "24", NULL, NULL, NULL, NULL, 0};
    const CMessage orphan = {PARLAN_ROLE_TOOL, &text, 1, NULL, 0, NULL, NULL, 0};
    CRenderVrk4Options options;
    CRenderVrk3Options vrk3;
    CRenderResult* r;
    /* One options record is reused for both vrk4 and vrk5 calls, so each step changes only the
       fields that it needs. */
    memset(&options, 0, sizeof options);
    options.template = "";
    options.template_jinja = "{% if %}";
    options.use_jinja = true;
    /* use_jinja is set, so the broken Jinja template is parsed and must fail as a Jinja error. */
    r = parlan_render_vrk4(&options);
    CHECK(r != NULL && r->result == NULL && r->error_kind == PARLAN_ERROR_JINJA_TEMPLATE);
    parlan_render_result_free(r);

    /* Clearing the broken template means the vrk5 failure can only come from the orphan tool
       message; use_jinja is still true at this point. */
    options.template_jinja = "";
    options.messages = &orphan;
    options.messages_len = 1;
    r = parlan_render_vrk5(&options);
    CHECK(r != NULL && r->result == NULL && r->error_kind == PARLAN_ERROR_TEMPLATE_VALIDATION);
    parlan_render_result_free(r);

    /* Only the Liquid template is broken here, so the error kind must be the Liquid one. */
    memset(&vrk3, 0, sizeof vrk3);
    vrk3.template = "{% if %}";
    vrk3.template_jinja = "";
    r = parlan_render_vrk3(&vrk3);
    CHECK(r != NULL && r->result == NULL && r->error_kind == PARLAN_ERROR_LIQUID_TEMPLATE);
    parlan_render_result_free(r);
}

/* A NULL config pointer gives an argument error with an exact message, not a config error. */
static void test_null_arguments(void) {
    CRenderResult* r = parlan_render_vrk4_json(NULL);
    CVisionGenerationResult* v;
    CHECK(r != NULL && r->result == NULL && r->error_kind == PARLAN_ERROR_INVALID_ARGUMENT &&
          strcmp(r->error, "null config pointer") == 0);
    parlan_render_result_free(r);
    /* The record call given a NULL options pointer reports the same kind. */
    r = parlan_render_vrk3(NULL);
    CHECK(r != NULL && r->error_kind == PARLAN_ERROR_INVALID_ARGUMENT);
    parlan_render_result_free(r);

    /* The vision parser refuses NULL and bytes that are not valid UTF-8 as argument errors, unlike
       the parse failure below. */
    v = parlan_parse_vision_generation(NULL);
    CHECK(v != NULL && v->error_kind == PARLAN_ERROR_INVALID_ARGUMENT);
    parlan_vision_generation_free(v);
    v = parlan_parse_vision_generation("caf\xe9");
    CHECK(v != NULL && v->error_kind == PARLAN_ERROR_INVALID_ARGUMENT);
    parlan_vision_generation_free(v);
    /* "a\n" is two bytes, so the unclosed element is reported at byte offset 2, and no generation
       accompanies the error. */
    v = parlan_parse_vision_generation("a\n[visual_element]\ntype: table\n");
    CHECK(v != NULL && v->generation == NULL && v->error_kind == PARLAN_ERROR_VISION_PARSE &&
          starts_with(v->error, "unclosed [visual_element] starting at byte offset 2"));
    parlan_vision_generation_free(v);
    /* Plain text with no element parses successfully: a generation, no error, kind NONE. */
    v = parlan_parse_vision_generation("just text");
    CHECK(v != NULL && v->generation != NULL && v->error == NULL && v->error_kind == PARLAN_ERROR_NONE);
    parlan_vision_generation_free(v);
}

/* Hostile nesting is refused with a message, not followed down the stack. */
static void test_deep_nesting(void) {
    /* The nesting is far deeper than any reasonable document; the parser must reject it with an
       error instead of recursing down the stack. */
    const size_t depth = 100000;
    const char* const head = "{\"documents\": [";
    const size_t head_len = strlen(head);
    /* Room for the head, depth '[' and depth ']', then "]}" and the NUL: the +3. */
    char* config = malloc(head_len + 2 * depth + 3);
    char* error = NULL;
    ParlanFilterOptions* options = parlan_filter_options_new();
    CRenderResult* r;
    CHECK(config != NULL);
    if (config == NULL) return;
    memcpy(config, head, head_len);
    memset(config + head_len, '[', depth);
    memset(config + head_len + depth, ']', depth);
    /* The result is {"documents": [ followed by the nested brackets, then ]} to close the list and
       the object. */
    strcpy(config + head_len + 2 * depth, "]}");
    r = parlan_render_vrk4_json(config);
    CHECK(r != NULL && r->result == NULL && r->error_kind == PARLAN_ERROR_INVALID_CONFIG);
    parlan_render_result_free(r);
    /* The documents list alone: drop the closing brace. */
    config[head_len + 2 * depth + 1] = '\0';
    /* Starting one byte before head_len lands on the '[' that opens the documents list, so the
       call sees the bare list, nested depth + 1 deep; no messages are passed, and the error is
       returned through error, which must be freed with parlan_string_free. */
    CHECK(parlan_filter_options_with_message_history_json(options, NULL, config + head_len - 1, &error) ==
          PARLAN_ERROR_INVALID_CONFIG);
    CHECK(starts_with(error, "Invalid documents: "));
    parlan_string_free(error);
    parlan_filter_options_free(options);
    free(config);
}

/* The three version parts, the version string and the run-time version must all agree. */
static void test_version(void) {
    char built[32];
    snprintf(built, sizeof built, "%d.%d.%d", PARLAN_VERSION_MAJOR, PARLAN_VERSION_MINOR, PARLAN_VERSION_PATCH);
    CHECK(strcmp(built, PARLAN_VERSION_STRING) == 0);
    CHECK(parlan_version() != NULL && strcmp(parlan_version(), PARLAN_VERSION_STRING) == 0);
    /* Two decimal digits each for minor and patch: version 1.2.3 gives 10000 + 200 + 3 = 10203. */
    CHECK(PARLAN_VERSION_NUMBER == PARLAN_VERSION_MAJOR * 10000 + PARLAN_VERSION_MINOR * 100 + PARLAN_VERSION_PATCH);
}

/* Tests run in this order, and the value returned by check_summary becomes the exit status. */
int main(void) {
    test_golden_prompts();
    test_failure_kinds();
    test_record_kinds();
    test_null_arguments();
    test_deep_nesting();
    test_version();
    return check_summary();
}
