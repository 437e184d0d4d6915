/* Model chat templates through the C interface, from plain C: the handle's life cycle, the
 * one-call render, what reaches the template, and every failure coming back as text. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "vantel_parlan/parlan.h"

/* Accepts NULL so that a check on a missing error text fails instead of crashing. */
static int contains(const char* text, const char* part) { return text != NULL && strstr(text, part) != NULL; }

/* A template in the usual shape: turns, tool calls with arguments written through tojson,
 * a generation prompt, and a refusal through raise_exception. */
static const char* const kTemplate =
    "{{ bos_token }}\n"
    "{% for m in messages %}\n"
    "  {% if m.role == 'system' and not loop.first %}{{ raise_exception('System message must come first') }}{% endif "
    "%}\n"
    "<|{{ m.role }}|>{{ m.content if m.content is string else m.content[0].text }}\n"
    "  {% for c in m.tool_calls or [] %}\n"
    "[{{ c.function.name }} {{ c.function.arguments if c.function.arguments is string else c.function.arguments|tojson "
    "}}]\n"
    "  {% endfor %}\n"
    "{% endfor %}\n"
    "{% if tools is not none %}tools={{ tools|length }}\n{% endif %}\n"
    "{% if add_generation_prompt %}<|assistant|>{% endif %}";

/* Takes ownership of r and frees it, so callers pass the render call directly; on a mismatch both
   texts go to stderr so the difference can be seen. */
static void expect_result(CRenderResult* r, const char* expected) {
    CHECK(r != NULL);
    if (r == NULL) return;
    CHECK(r->error == NULL && r->result != NULL);
    if (r->result != NULL && strcmp(r->result, expected) != 0) {
        fprintf(stderr, "expected:\n%s\ngot:\n%s\n", expected, r->result);
        CHECK(0);
    } else if (r->error != NULL) {
        fprintf(stderr, "render failed: %s\n", r->error);
    }
    parlan_render_result_free(r);
}

/* An empty part matches any non-NULL error, since strstr finds an empty needle at the start;
   passing "" checks the prefix alone. */
static void expect_error(CRenderResult* r, const char* prefix, const char* part) {
    CHECK(r != NULL);
    if (r == NULL) return;
    CHECK(r->result == NULL);
    CHECK(starts_with(r->error, prefix));
    CHECK(contains(r->error, part));
    if (!starts_with(r->error, prefix) || !contains(r->error, part)) {
        fprintf(stderr, "unexpected error: %s\n", r->error != NULL ? r->error : "(none)");
    }
    parlan_render_result_free(r);
}

/* One parsed handle serves several renders with different variables. The second render shows list
   content read through m.content[0].text, object arguments written by tojson with non-ASCII text
   kept, and string arguments passed through unchanged. */
static void test_parsed_handle_renders_many_times(void) {
    ParlanChatTemplate* t = parlan_chat_template_new(kTemplate);
    CHECK(t != NULL);
    CHECK(parlan_chat_template_error(t) == NULL);
    /* Without bos_token, tools or add_generation_prompt, the output starts with the line feed
       after the empty bos and has neither a tools line nor a trailing assistant marker. */
    expect_result(parlan_chat_template_render(t, "{\"messages\": [{\"role\": \"user\", \"content\": \"Hi\"}]}"),
                  "\n<|user|>Hi\n");
    expect_result(
        parlan_chat_template_render(
            t,
            "{\"bos_token\": \"<s>\", \"add_generation_prompt\": true, \"tools\": [{\"type\": \"function\"}],"
            " \"messages\": [{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": \"Weather?\"}]},"
            " {\"role\": \"assistant\", \"content\": \"\", \"tool_calls\": ["
            "{\"function\": {\"name\": \"a\", \"arguments\": {\"city\": \"Zürich\", \"n\": 1.5}}},"
            "{\"function\": {\"name\": \"b\", \"arguments\": \"{\\\"x\\\":1}\"}}]}]}"),
        "<s>\n<|user|>Weather?\n<|assistant|>\n[a {\"city\": \"Zürich\", \"n\": 1.5}]\n[b {\"x\":1}]\ntools=1\n"
        "<|assistant|>");
    /* The template's own refusal, with its line. */
    expect_error(parlan_chat_template_render(t,
                                             "{\"messages\": [{\"role\": \"user\", \"content\": \"a\"},"
                                             " {\"role\": \"system\", \"content\": \"b\"}]}"),
                 "Template parsing error: System message must come first", "(line 3)");
    parlan_chat_template_free(t);
}

/* Each failure also carries an error_kind: raise_exception is a Jinja template error, a missing
   messages key a validation error, and a NUL in the output an invalid argument; success reports
   PARLAN_ERROR_NONE. */
static void test_error_kinds(void) {
    CRenderResult* r = parlan_render_chat_template("{{ raise_exception('no') }}", "{\"messages\": []}");
    CHECK(r != NULL && r->error_kind == PARLAN_ERROR_JINJA_TEMPLATE);
    parlan_render_result_free(r);
    r = parlan_render_chat_template("x", "{}");
    CHECK(r != NULL && r->error_kind == PARLAN_ERROR_TEMPLATE_VALIDATION);
    parlan_render_result_free(r);
    r = parlan_render_chat_template("x", "{\"messages\": []}");
    CHECK(r != NULL && r->error == NULL && r->error_kind == PARLAN_ERROR_NONE);
    parlan_render_result_free(r);
    /* The JSON escape gives x a NUL character, so the rendered prompt holds a NUL byte. */
    r = parlan_render_chat_template("a{{ x }}b", "{\"messages\": [], \"x\": \"\\u0000\"}");
    CHECK(r != NULL && r->error != NULL && r->error_kind == PARLAN_ERROR_INVALID_ARGUMENT);
    parlan_render_result_free(r);
}

/* A NULL template, handle or variables text is the caller's mistake, not a broken template: every
 * way of passing one fails as an invalid argument, and a handle made from NULL text says so on
 * each render too. */
static void test_null_arguments_are_invalid_arguments(void) {
    /* The four results are gathered first so that one loop can check that each fails the same way. */
    CRenderResult* results[4];
    ParlanChatTemplate* null_text = parlan_chat_template_new(NULL);
    ParlanChatTemplate* t = parlan_chat_template_new("x");
    CHECK(null_text != NULL && t != NULL);
    results[0] = parlan_chat_template_render(NULL, "{\"messages\": []}");
    results[1] = parlan_chat_template_render(null_text, "{\"messages\": []}");
    results[2] = parlan_chat_template_render(t, NULL);
    results[3] = parlan_render_chat_template(NULL, "{\"messages\": []}");
    for (int i = 0; i < 4; ++i) {
        CHECK(results[i] != NULL && results[i]->result == NULL && results[i]->error != NULL);
        CHECK(results[i] != NULL && results[i]->error_kind == PARLAN_ERROR_INVALID_ARGUMENT);
        parlan_render_result_free(results[i]);
    }
    /* A handle made from NULL text is still a handle and is freed like any other. */
    parlan_chat_template_free(null_text);
    parlan_chat_template_free(t);
}

static void test_one_call_render(void) {
    /* A documents variable that is never given reads as none in the template, which prints as
       "True". */
    expect_result(parlan_render_chat_template("{{ messages[0].content }}{{ documents is none }}",
                                              "{\"messages\": [{\"role\": \"user\", \"content\": \"x\"}]}"),
                  "xTrue");
}

static void test_failures_come_back_as_text(void) {
    ParlanChatTemplate* bad = parlan_chat_template_new("{% for m in messages %}");
    CHECK(bad != NULL);
    CHECK(starts_with(parlan_chat_template_error(bad), "Template parsing error: "));
    /* Rendering a handle that did not parse gives the parse error. */
    expect_error(parlan_chat_template_render(bad, "{\"messages\": []}"), parlan_chat_template_error(bad), "");
    parlan_chat_template_free(bad);

    ParlanChatTemplate* null_text = parlan_chat_template_new(NULL);
    CHECK(strcmp(parlan_chat_template_error(null_text), "null template pointer") == 0);
    parlan_chat_template_free(null_text);
    /* The byte in the string literal is not valid UTF-8, so the template is rejected when the
       handle is made, before any render. */
    ParlanChatTemplate* invalid = parlan_chat_template_new("{{ '\xff' }}");
    CHECK(strcmp(parlan_chat_template_error(invalid), "Template validation error: template is not valid UTF-8") == 0);
    parlan_chat_template_free(invalid);
    /* Both functions are called with NULL: the error call returns a fixed message and the free
       call must return without crashing. */
    CHECK(strcmp(parlan_chat_template_error(NULL), "null chat template pointer") == 0);
    parlan_chat_template_free(NULL);

    expect_error(parlan_chat_template_render(NULL, "{}"), "null chat template pointer", "");
    expect_error(parlan_render_chat_template("x", NULL), "null variables pointer", "");
    /* Malformed JSON and duplicate keys in the variables both fail as JSON serialization errors;
       the duplicate case names the key. */
    expect_error(parlan_render_chat_template("x", "{\"messages\": [}"), "JSON serialization error: ", "");
    expect_error(parlan_render_chat_template("x", "{\"messages\": [], \"messages\": []}"),
                 "JSON serialization error: ", "messages");
    expect_error(parlan_render_chat_template("x", "{}"), "Template validation error: ", "messages is required");
    /* A tool entry that is a number is rejected, and the error gives its path as tools[0]. */
    expect_error(parlan_render_chat_template("x", "{\"messages\": [], \"tools\": [1]}"),
                 "Template validation error: ", "tools[0]");
    /* In the one-call form an unknown filter still fails as a parsing error that names the filter. */
    expect_error(parlan_render_chat_template("{{ messages|nope }}", "{\"messages\": []}"),
                 "Template parsing error: ", "nope");
    /* A prompt with a NUL byte cannot cross as a C string. */
    expect_error(parlan_render_chat_template("a{{ x }}b", "{\"messages\": [], \"x\": \"\\u0000\"}"),
                 "result contained null bytes", "");
}

/* Each test frees what it creates; check_summary turns any failed CHECK into a failing exit
   status. */
int main(void) {
    test_parsed_handle_renders_many_times();
    test_one_call_render();
    test_error_kinds();
    test_null_arguments_are_invalid_arguments();
    test_failures_come_back_as_text();
    return check_summary();
}
