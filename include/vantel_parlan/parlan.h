/*
 * vantel_parlan: the C interface.
 *
 * Streaming output filter: build options (usually from a format preset), create one filter per
 * generation, feed it every decoded token with parlan_filter_write_decoded, and end the stream
 * with parlan_filter_flush_partials. Each call returns what became final in that call.
 *
 * Conventions for every function:
 * - Strings are NUL-terminated UTF-8. Strings passed in are only read during the call; invalid
 *   UTF-8 is replaced by U+FFFD, never rejected. Strings passed out are newly allocated.
 * - Arrays passed out are a pointer and a size_t count; an empty array is NULL with count 0.
 * - Everything returned belongs to the caller until it is handed to the matching free function,
 *   which releases the whole tree. Never free parts of a tree, never use free(), never free twice.
 * - No function locks anything and the library starts no threads. One handle must not be used
 *   by two threads at the same time; different handles and result trees are independent.
 *
 * Typical use:
 *
 *     ParlanFilterOptions* options = parlan_filter_options_new();
 *     parlan_filter_options_vrk4(options);
 *     ParlanFilter* filter = parlan_filter_new(options);
 *     parlan_filter_options_free(options);           // the filter keeps its own copy
 *     for each decoded token:
 *         CAggregatedResult* r = parlan_filter_write_decoded(filter, token);
 *         ... read r->result ...
 *         parlan_aggregated_result_free(r);
 *     CAggregatedResult* last = parlan_filter_flush_partials(filter);
 *     ... read last->result ...
 *     parlan_aggregated_result_free(last);
 *     parlan_filter_free(filter);
 */
#ifndef VANTEL_PARLAN_PARLAN_H
#define VANTEL_PARLAN_PARLAN_H

#include <stdbool.h>
#include <stddef.h>

#include "version.h"

#if defined(PARLAN_BUILDING_LIBRARY)
#define PARLAN_API __attribute__((visibility("default")))
#else
#define PARLAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Names: opaque handles (created and freed by the library) and enumerations are `Parlan*`, records whose
 * fields callers read or fill are `C*`, functions `parlan_*`, constants `PARLAN_*`. */

/* Opaque handle to one set of filter options. */
typedef struct ParlanFilterOptions ParlanFilterOptions;
/* Opaque handle to one streaming filter, serving one generation. */
typedef struct ParlanFilter ParlanFilter;

/* One source of a citation: a tool call and the indices of its cited results. */
typedef struct CSource {
    size_t tool_call_index;
    size_t* tool_result_indices; /* NULL when tool_result_indices_len is 0 */
    size_t tool_result_indices_len;
} CSource;

/* One citation. Indices count Unicode characters of the section's text; end is exclusive. */
typedef struct CFilterCitation {
    size_t start_index;
    size_t end_index;
    char* text; /* the cited text */
    CSource* sources;
    size_t sources_len;
    bool is_thinking; /* the citation appeared in thinking text */
} CFilterCitation;

/* A processed tool parameter: its name and the value text gathered in this call. */
typedef struct CFilterToolParameter {
    char* name;
    char* value_delta;
} CFilterToolParameter;

/* A tool call as far as this call produced it. Strings are never NULL (empty when absent). */
typedef struct CAccumulatedToolCall {
    size_t index; /* position of the tool call in the generation */
    char* id;
    char* name;
    char* arguments; /* raw parameter JSON text gathered in this call */
    CFilterToolParameter* processed_params;
    size_t processed_params_len;
} CAccumulatedToolCall;

/* A fragment of one search query. */
typedef struct CSearchQueryDelta {
    size_t index;
    char* text;
} CSearchQueryDelta;

/* The document ids behind one source of a citation, aligned with its tool_result_indices:
 * document_ids[i] names the document of result tool_result_indices[i] ("" when the history gave
 * that result no id). document_ids_len is 0 when the filter has no message history or the
 * history has no tool call of that index, and otherwise equals the source's
 * tool_result_indices_len. */
typedef struct CSourceDocumentIds {
    char** document_ids; /* NULL when document_ids_len is 0 */
    size_t document_ids_len;
} CSourceDocumentIds;

/* The document ids of one citation: one entry per source, in the order of the citation's sources. */
typedef struct CCitationDocumentIds {
    CSourceDocumentIds* sources; /* NULL when sources_len is 0 */
    size_t sources_len;
} CCitationDocumentIds;

/* Everything one write or flush produced. */
typedef struct CFilterAggregatedResult {
    char* content;   /* answer text; NULL when there is none */
    char* reasoning; /* thinking text; NULL when there is none */
    CAccumulatedToolCall* tool_calls;
    size_t tool_calls_len;
    CFilterCitation* citations;
    size_t citations_len;
    CSearchQueryDelta* search_queries;
    size_t search_queries_len;
    /* The document ids of the cited results, one entry per citation in the same order (NULL when
     * citations_len is 0); see CCitationDocumentIds. Filled from the message history given with
     * parlan_filter_options_with_message_history. */
    CCitationDocumentIds* citation_document_ids;
} CFilterAggregatedResult;

/* What a write or a flush returns: a result, or an error message after an internal failure
 * (a defect of the library, never a property of the input). Exactly one of the two is non-NULL.
 * Release with parlan_aggregated_result_free. */
typedef struct CAggregatedResult {
    CFilterAggregatedResult* result;
    char* error;
    int error_kind; /* a ParlanErrorKind: PARLAN_ERROR_NONE with a result, PARLAN_ERROR_INTERNAL with an error */
} CAggregatedResult;

/* ---- Options. Every builder changes the options in place and does nothing on a NULL handle. */

/* New options with the defaults: no stop sequences, no special tokens, chunk size 1, every flag
 * off except XML-text decoding of tagged tool calls, initial mode plain text. Never NULL. */
PARLAN_API ParlanFilterOptions* parlan_filter_options_new(void);
/* Releases the options; NULL is allowed. */
PARLAN_API void parlan_filter_options_free(ParlanFilterOptions* options);

/* Format presets. They add to the special-token table rather than clearing it, so they chain. */
PARLAN_API void parlan_filter_options_vrk3(ParlanFilterOptions* options);
PARLAN_API void parlan_filter_options_vrk4(ParlanFilterOptions* options);
PARLAN_API void parlan_filter_options_vrk5(ParlanFilterOptions* options);
PARLAN_API void parlan_filter_options_handle_rag(ParlanFilterOptions* options);
PARLAN_API void parlan_filter_options_handle_multi_hop(ParlanFilterOptions* options);
PARLAN_API void parlan_filter_options_handle_search_query(ParlanFilterOptions* options);

/* Flags that builders can only turn on. */
PARLAN_API void parlan_filter_options_stream_tool_actions(ParlanFilterOptions* options);
PARLAN_API void parlan_filter_options_stream_processed_params(ParlanFilterOptions* options);
PARLAN_API void parlan_filter_options_stream_non_grounded_answer(ParlanFilterOptions* options);
PARLAN_API void parlan_filter_options_with_left_trimmed(ParlanFilterOptions* options);
PARLAN_API void parlan_filter_options_with_right_trimmed(ParlanFilterOptions* options);

/* Hands pending text on every size-th write; 0 and 1 mean every write. */
PARLAN_API void parlan_filter_options_with_chunk_size(ParlanFilterOptions* options, size_t size);

/* Replace the whole list of stop sequences with count strings. A NULL array leaves the options
 * unchanged; every element of a non-NULL array should be a valid string (a NULL element is read
 * as an empty string). Inclusive stops are
 * emitted with the text before them, exclusive ones are not. Empty strings never match. */
PARLAN_API void parlan_filter_options_with_inclusive_stops(ParlanFilterOptions* options, const char* const* stops,
                                                           size_t count);
PARLAN_API void parlan_filter_options_with_exclusive_stops(ParlanFilterOptions* options, const char* const* stops,
                                                           size_t count);

/* Removes one special token, if present; a NULL token changes nothing. */
PARLAN_API void parlan_filter_options_remove_token(ParlanFilterOptions* options, const char* token);

/* Tagged tool calls: decode XML entities in parameter text; parse nested value trees. */
PARLAN_API void parlan_filter_options_cofl_decode_xml_text(ParlanFilterOptions* options, bool enabled);
PARLAN_API void parlan_filter_options_cofl_nested_xml(ParlanFilterOptions* options, bool enabled);

/* ---- Filters. */

/* A new filter with its own copy of the options (NULL gives the default options). The options
 * handle stays the caller's to free. Never NULL. */
PARLAN_API ParlanFilter* parlan_filter_new(const ParlanFilterOptions* options);

/* Feeds one decoded token and returns what became final. NULL when filter or text is NULL (the
 * filter is then unchanged). After a stop sequence or a flush, results are empty. */
PARLAN_API CAggregatedResult* parlan_filter_write_decoded(ParlanFilter* filter, const char* text);

/* Ends the stream: returns whatever the filter still held back. NULL when filter is NULL. */
PARLAN_API CAggregatedResult* parlan_filter_flush_partials(ParlanFilter* filter);

/* Releases a filter; NULL is allowed. */
PARLAN_API void parlan_filter_free(ParlanFilter* filter);

/* Releases a result, its error string and its whole tree; NULL is allowed. */
PARLAN_API void parlan_aggregated_result_free(CAggregatedResult* result);

/* ---- Prompt rendering.
 *
 * The render calls take a conversation as C records and return the exact prompt string. They
 * never return NULL (except when memory runs out): every failure, a NULL options pointer
 * included, comes back in the record's error field with the library's message. Release the
 * result with parlan_render_result_free. The calls keep no state and may run on different
 * threads at the same time. Enumeration codes outside their lists are read as 0 (unknown). */

/* The Liquid template field is called template; C++, where that word is reserved, sees it as
 * template_ (same layout). */
#ifdef __cplusplus
#define PARLAN_TEMPLATE_FIELD template_
#else
#define PARLAN_TEMPLATE_FIELD template
#endif

/* Content types. */
enum {
    PARLAN_CONTENT_UNKNOWN = 0,
    PARLAN_CONTENT_TEXT = 1,
    PARLAN_CONTENT_THINKING = 2,
    PARLAN_CONTENT_IMAGE = 3,
    PARLAN_CONTENT_DOCUMENT = 4,
    PARLAN_CONTENT_MULTIPART = 5
};
/* Message roles. */
enum {
    PARLAN_ROLE_UNKNOWN = 0,
    PARLAN_ROLE_SYSTEM = 1,
    PARLAN_ROLE_USER = 2,
    PARLAN_ROLE_CHATBOT = 3,
    PARLAN_ROLE_TOOL = 4
};
/* Safety modes. */
enum { PARLAN_SAFETY_UNKNOWN = 0, PARLAN_SAFETY_NONE = 1, PARLAN_SAFETY_STRICT = 2, PARLAN_SAFETY_CONTEXTUAL = 3 };
/* Citation quality, reasoning type and grounding share their codes. */
enum { PARLAN_SETTING_UNKNOWN = 0, PARLAN_SETTING_ENABLED = 1, PARLAN_SETTING_DISABLED = 2 };
enum { PARLAN_CITATIONS_UNKNOWN = 0, PARLAN_CITATIONS_OFF = 1, PARLAN_CITATIONS_ON = 2 };

/* An image: the placeholder text the template writes in its place (must not be NULL). */
typedef struct CImage {
    const char* template_placeholder;
} CImage;

/* One content item of a message; which fields count depends on type. */
typedef struct CContent {
    int type;                         /* a PARLAN_CONTENT_ code */
    const char* text;                 /* may be NULL */
    const char* thinking;             /* may be NULL */
    const CImage* image;              /* may be NULL */
    const char* document;             /* JSON text of an object; NULL, invalid JSON or a non-object count as absent */
    const struct CContent* multipart; /* NULL: absent; otherwise multipart_len nested items */
    size_t multipart_len;
} CContent;

/* A tool the model may call. parameters is the JSON text of the argument schema (may be NULL;
 * invalid JSON or a non-object gives an empty schema). */
typedef struct CTool {
    const char* name;        /* must not be NULL */
    const char* description; /* must not be NULL */
    const char* parameters;
} CTool;

/* A tool call of an earlier answer; parameters is the JSON text of its arguments, passed on as
 * text. None of the three may be NULL. */
typedef struct CToolCall {
    const char* id;
    const char* name;
    const char* parameters;
} CToolCall;

/* One message. citations are read back from CFilterCitation records (a NULL text is empty;
 * document ids are not carried). */
typedef struct CMessage {
    int role; /* a PARLAN_ROLE_ code */
    const CContent* content;
    size_t content_len;
    const CToolCall* tool_calls;
    size_t tool_calls_len;
    const char* tool_call_id; /* may be NULL */
    const CFilterCitation* citations;
    size_t citations_len;
} CMessage;

/* Options of a Vornak 3 render. Strings marked "may be NULL" are absent when NULL. template and
 * template_jinja must not be NULL (NULL reads as empty) and, like every string, have invalid
 * UTF-8 replaced by U+FFFD; an empty string keeps the built-in template. template replaces the built-in Liquid template
 * when use_jinja is false; template_jinja replaces the built-in Jinja template when use_jinja is true. documents are
 * the JSON texts of document objects (NULL, invalid JSON or a non-object give an empty object at that position).
 * additional_template_fields and escaped_special_tokens are JSON texts of objects (may be NULL; anything else counts as
 * an empty object; of the escape table only string values are kept). */
typedef struct CRenderVrk3Options {
    const CMessage* messages;
    size_t messages_len;
    const char* template_id;           /* may be NULL */
    const char* PARLAN_TEMPLATE_FIELD; /* the Liquid template */
    const char* template_jinja;
    bool use_jinja;
    const char* dev_instruction; /* may be NULL */
    const char* const* documents;
    size_t documents_len;
    const CTool* available_tools;
    size_t available_tools_len;
    int safety_mode; /* a PARLAN_SAFETY_ code, read when has_safety_mode */
    bool has_safety_mode;
    int citation_quality; /* a PARLAN_CITATIONS_ code, read when has_citation_quality (default on) */
    bool has_citation_quality;
    int reasoning_type; /* a PARLAN_SETTING_ code, read when has_reasoning_type */
    bool has_reasoning_type;
    bool skip_preamble;
    const char* response_prefix; /* may be NULL */
    const char* json_schema;     /* may be NULL */
    bool json_mode;
    const char* additional_template_fields; /* may be NULL */
    const char* escaped_special_tokens;     /* may be NULL */
} CRenderVrk3Options;

/* Options of a Vornak 4 or 5 render; fields as for CRenderVrk3Options. Format 5 always renders
 * Jinja: its template_jinja (or template_id) counts even when use_jinja is false. */
typedef struct CRenderVrk4Options {
    const CMessage* messages;
    size_t messages_len;
    const char* template_id;
    const char* PARLAN_TEMPLATE_FIELD;
    const char* template_jinja;
    bool use_jinja;
    const char* dev_instruction;
    const char* platform_instruction; /* may be NULL */
    const char* const* documents;
    size_t documents_len;
    const CTool* available_tools;
    size_t available_tools_len;
    int grounding; /* a PARLAN_SETTING_ code, read when has_grounding (default enabled) */
    bool has_grounding;
    int reasoning_type;
    bool has_reasoning_type;
    const char* response_prefix;
    const char* json_schema;
    bool json_mode;
    const char* additional_template_fields;
    const char* escaped_special_tokens;
} CRenderVrk4Options;

/* Exactly one of result and error is non-NULL. */
typedef struct CRenderResult {
    char* result;
    char* error;
    int error_kind; /* a ParlanErrorKind: PARLAN_ERROR_NONE when result is set, else what failed */
} CRenderResult;

PARLAN_API CRenderResult* parlan_render_vrk3(const CRenderVrk3Options* options);
PARLAN_API CRenderResult* parlan_render_vrk4(const CRenderVrk4Options* options);
/* Format 5 reads the format-4 record. */
PARLAN_API CRenderResult* parlan_render_vrk5(const CRenderVrk4Options* options);
/* Releases both strings and the record; NULL is allowed. */
PARLAN_API void parlan_render_result_free(CRenderResult* result);

/* ---- Vision generations. */

/* A bounding box as the model wrote it; the four numbers are not checked against each other. */
typedef struct CVisionBBox {
    int top_left_x;
    int top_left_y;
    int bottom_right_x;
    int bottom_right_y;
} CVisionBBox;

/* One visual element. Absent optional fields are NULL. */
typedef struct CVisionElement {
    char* type;
    CVisionBBox* bbox;
    char* description;
    char* title;
    char* html;
} CVisionElement;

/* segment_type 0: a run of text (text set, element NULL); 1: an element (element set, text NULL). */
typedef struct CVisionSegment {
    int segment_type;
    char* text;
    CVisionElement* element;
} CVisionSegment;

typedef struct CVisionGeneration {
    CVisionSegment* segments; /* NULL when segments_len is 0 */
    size_t segments_len;
} CVisionGeneration;

/* Exactly one of generation and error is non-NULL. */
typedef struct CVisionGenerationResult {
    CVisionGeneration* generation;
    char* error;
    int error_kind; /* a ParlanErrorKind: PARLAN_ERROR_NONE when generation is set, else what failed */
} CVisionGenerationResult;

/* Splits one complete vision generation into text and element segments. Returns NULL only when
 * memory runs out;
 * a NULL text gives the error "null text pointer", invalid UTF-8 "text is not valid UTF-8", and
 * malformed blocks the parser's own message. Release with parlan_vision_generation_free. */
PARLAN_API CVisionGenerationResult* parlan_parse_vision_generation(const char* text);

/* Releases the result, its error string and the whole generation tree; NULL is allowed. */
PARLAN_API void parlan_vision_generation_free(CVisionGenerationResult* result);

/* ==== Version, failure kinds, message history, rendering from JSON configuration ====
 *
 * Records returned by the calls of this section follow the conventions at the top of this file:
 * they belong to the caller until passed to the free function named beside each call. */

/* The version of the library loaded at run time, e.g. "0.1.0" (compare with
 * PARLAN_VERSION_STRING, the version of the headers). A static string: never NULL, never freed. */
PARLAN_API const char* parlan_version(void);

/* What kind of failure an error message reports. Every record with an error field carries one
 * in its error_kind field; it is PARLAN_ERROR_NONE exactly when error is NULL. */
typedef enum ParlanErrorKind {
    PARLAN_ERROR_NONE = 0,
    PARLAN_ERROR_UNKNOWN = 1,
    PARLAN_ERROR_JSON_SERIALIZATION = 2,  /* JSON text inside the conversation (tool-call arguments) */
    PARLAN_ERROR_LIQUID_TEMPLATE = 3,     /* a Liquid template failed to parse or to render */
    PARLAN_ERROR_JINJA_TEMPLATE = 4,      /* a Jinja template failed to parse or to render */
    PARLAN_ERROR_TEMPLATE_VALIDATION = 5, /* the conversation breaks a rule of the format */
    PARLAN_ERROR_VISION_PARSE = 6,        /* a malformed vision generation */
    PARLAN_ERROR_INVALID_CONFIG = 7,      /* a configuration that cannot be read; the message names the field */
    PARLAN_ERROR_INVALID_ARGUMENT = 8,    /* a NULL argument, or text that must be UTF-8 and is not */
    PARLAN_ERROR_INTERNAL = 9,            /* a defect of the library, never a property of the input */
    PARLAN_ERROR_OUT_OF_MEMORY = 10       /* memory ran out during the call; later calls may succeed */
} ParlanErrorKind;

/* Rendering from a configuration given as JSON text: an object with the keys of the render
 * configuration (messages, documents, available_tools, template_id, template, template_jinja,
 * use_jinja, dev_instruction, ...), the same keys and values the Python module takes as a dict.
 * Unlike the record calls above, nothing is read leniently: text that is not JSON or not UTF-8,
 * an unknown key or a value of the wrong type fails with PARLAN_ERROR_INVALID_CONFIG and a
 * message "Invalid config: " + the path of the field + ": " + what is wrong. A NULL config
 * fails with PARLAN_ERROR_INVALID_ARGUMENT. Render failures carry the kinds and messages of the
 * record calls. Never NULL except when memory runs out; release with parlan_render_result_free. */
PARLAN_API CRenderResult* parlan_render_vrk3_json(const char* config_json);
PARLAN_API CRenderResult* parlan_render_vrk4_json(const char* config_json);
PARLAN_API CRenderResult* parlan_render_vrk5_json(const char* config_json);

/* Gives the options the rendered conversation, so that every citation the filter reads carries
 * the ids of the documents it cites (CFilterAggregatedResult.citation_document_ids). The
 * conversation is numbered exactly as the render call numbers it: top-level documents are tool
 * call 0 and the tool calls of the messages follow in order; a document's id is the string
 * member "id" of its JSON object ("" when it has none). messages and documents are the records a
 * render call takes (see CRenderVrk4Options; read by the same rules, so a document that is not a
 * JSON object counts as one without id). NULL arrays count as empty. A second call replaces the
 * history of the first; filters created earlier keep theirs.
 * Returns PARLAN_ERROR_NONE, PARLAN_ERROR_INVALID_ARGUMENT for a NULL options handle or a
 * conversation the render call refuses to read as well (multipart content nested too deeply),
 * or PARLAN_ERROR_INTERNAL; on failure the options are unchanged. */
PARLAN_API int parlan_filter_options_with_message_history(ParlanFilterOptions* options, const CMessage* messages,
                                                          size_t messages_len, const char* const* documents,
                                                          size_t documents_len);

/* The same from JSON text: messages_json is a JSON array of messages and documents_json a JSON
 * array of document objects, as under the keys "messages" and "documents" of a configuration
 * (either may be NULL for an empty list). A conversation that cannot be read fails with
 * PARLAN_ERROR_INVALID_CONFIG ("Invalid messages: [0].role: ..." or "Invalid documents: ...");
 * a NULL options handle with PARLAN_ERROR_INVALID_ARGUMENT. On failure the options are unchanged
 * and, when error is not NULL, *error receives the message (release it with parlan_string_free);
 * on success *error is set to NULL. */
PARLAN_API int parlan_filter_options_with_message_history_json(ParlanFilterOptions* options, const char* messages_json,
                                                               const char* documents_json, char** error);

/* Releases a string the library handed out on its own (not one inside a result tree); NULL is
 * allowed. */
PARLAN_API void parlan_string_free(char* text);

/* ---- Model chat templates.
 *
 * Renders any model's own Jinja chat template the way model chat templates are rendered: the
 * caller's variables reach the template as given, in an environment with trim_blocks,
 * lstrip_blocks, loop controls, tojson (with json.dumps' indent, separators, sort_keys and
 * ensure_ascii), raise_exception and strftime_now (the real clock, local time).
 *
 * Variables are the JSON text of one object:
 *   "messages"              required, a list, passed as given (content as a string or a list of
 *                           parts, tool_calls with arguments as an object or as JSON text, ...)
 *   "tools", "documents"    lists of objects, or null; null when left out
 *   "add_generation_prompt" false when left out
 *   anything else           a variable of the same name (bos_token, eos_token, ...)
 * for example {"messages": [{"role": "user", "content": "Hi"}], "add_generation_prompt": true,
 * "bos_token": "<s>"}. Invalid UTF-8 in it is replaced by U+FFFD; a repeated key is an error.
 * The template text must be valid UTF-8.
 *
 * Parse once, render many times: a ParlanChatTemplate is immutable once created, and unlike
 * other handles it MAY be rendered from several threads at the same time. It is owned by the
 * caller and released with parlan_chat_template_free, after every render on it has returned.
 *
 *     ParlanChatTemplate* t = parlan_chat_template_new(template_text);
 *     if (parlan_chat_template_error(t) != NULL) { ... report it ...; }
 *     CRenderResult* r = parlan_chat_template_render(t, variables_json);
 *     ... r->result or r->error ...
 *     parlan_render_result_free(r);
 *     parlan_chat_template_free(t);
 */
typedef struct ParlanChatTemplate ParlanChatTemplate;

/* Parses the template. Returns NULL only when memory runs out; a template that does not parse
 * (or a NULL or invalid UTF-8 text) still gives a handle, whose error says why. */
PARLAN_API ParlanChatTemplate* parlan_chat_template_new(const char* template_text);
/* NULL when the template parsed; otherwise the message, owned by the handle (valid until
 * parlan_chat_template_free; do not free it). */
PARLAN_API const char* parlan_chat_template_error(const ParlanChatTemplate* chat_template);
/* Renders with the variables. Returns a new record (exactly one of result and error set; NULL
 * only when memory runs out), released with parlan_render_result_free. On a handle that did not
 * parse, the error is the parse error. A NULL handle, template text or variables text fails with
 * PARLAN_ERROR_INVALID_ARGUMENT, and so does a prompt holding a NUL byte. The template's own raise_exception message
 * comes back in error ("Template parsing error: " + the message + its line). */
PARLAN_API CRenderResult* parlan_chat_template_render(const ParlanChatTemplate* chat_template,
                                                      const char* variables_json);
/* Releases the handle and its error text; NULL is allowed. */
PARLAN_API void parlan_chat_template_free(ParlanChatTemplate* chat_template);

/* Parses and renders in one call, as parlan_chat_template_render; release the record with
 * parlan_render_result_free. */
PARLAN_API CRenderResult* parlan_render_chat_template(const char* template_text, const char* variables_json);

#ifdef __cplusplus
}
#endif

#endif /* VANTEL_PARLAN_PARLAN_H */
