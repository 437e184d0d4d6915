/* The vision call of the C interface, exercised from plain C. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "vantel_parlan/parlan.h"

/* Refusal means both no generation and an error equal to message exactly, not merely a prefix of
   it; the result is freed afterwards. */
static void expect_error(const char* text, const char* message) {
    CVisionGenerationResult* r = parlan_parse_vision_generation(text);
    CHECK(r != NULL && r->generation == NULL && str_eq(r->error, message));
    parlan_vision_generation_free(r);
}

static void test_errors(void) {
    expect_error(NULL, "null text pointer");
    /* A 0xFF byte never occurs in valid UTF-8, so the text is refused before any parsing. */
    expect_error("a\xff", "text is not valid UTF-8");
    /* "ab\n" is three bytes, so the offset 3 is where the element's line starts, before its two
       leading spaces, not where the tag itself begins. */
    expect_error("ab\n  [visual_element]\ntype: x\n", "unclosed [visual_element] starting at byte offset 3");
    /* A bbox with three numbers is refused, and the message repeats the value exactly as written. */
    expect_error("[visual_element]\nbbox: 1,2,3\n[/visual_element]\n", "invalid bbox value: 1,2,3");
}

/* Text, one element and text again must come out as three segments in that order. */
static void test_segments(void) {
    CVisionGenerationResult* r = parlan_parse_vision_generation(
        "Intro\n[visual_element]\ntype: table\nbbox: 1, 2, 30, 40\ntitle: Revenue\n[/visual_element]\nOutro");
    CHECK(r != NULL && r->error == NULL && r->generation != NULL);
    /* The segments are indexed only once three are known to exist; any other count is a failure of
       its own. */
    if (r != NULL && r->generation != NULL && r->generation->segments_len == 3) {
        const CVisionSegment* s = r->generation->segments;
        /* Type 0 is a text segment holding only text; the newline before the opening tag stays in
           it. */
        CHECK(s[0].segment_type == 0 && str_eq(s[0].text, "Intro\n") && s[0].element == NULL);
        /* Type 1 is an element segment holding only the element. */
        CHECK(s[1].segment_type == 1 && s[1].text == NULL && s[1].element != NULL);
        CHECK(str_eq(s[1].element->type, "table") && str_eq(s[1].element->title, "Revenue"));
        /* Fields that the element does not give remain NULL. */
        CHECK(s[1].element->description == NULL && s[1].element->html == NULL);
        /* "1, 2, 30, 40" is read as top-left x and y, then bottom-right x and y; spaces after the
           commas are allowed. */
        CHECK(s[1].element->bbox != NULL && s[1].element->bbox->top_left_x == 1 &&
              s[1].element->bbox->top_left_y == 2 && s[1].element->bbox->bottom_right_x == 30 &&
              s[1].element->bbox->bottom_right_y == 40);
        /* The trailing text after the closing tag keeps no newline, because the input has none. */
        CHECK(s[2].segment_type == 0 && str_eq(s[2].text, "Outro"));
    } else {
        /* A string literal is never NULL, so negating it always fails the check and leaves the
           message in the report. */
        CHECK(!"three segments expected");
    }
    parlan_vision_generation_free(r);
}

static void test_empty_and_plain_text(void) {
    /* Empty input is a success that has no segments: a NULL array and a length of zero. */
    CVisionGenerationResult* r = parlan_parse_vision_generation("");
    CHECK(r != NULL && r->error == NULL && r->generation != NULL && r->generation->segments == NULL &&
          r->generation->segments_len == 0);
    parlan_vision_generation_free(r);
    r = parlan_parse_vision_generation("just text\n");
    CHECK(r != NULL && r->generation != NULL && r->generation->segments_len == 1 &&
          str_eq(r->generation->segments[0].text, "just text\n"));
    parlan_vision_generation_free(r);
    /* Freeing a NULL result must be accepted. */
    parlan_vision_generation_free(NULL);
}

int main(void) {
    test_errors();
    test_segments();
    test_empty_and_plain_text();
    return check_summary();
}
