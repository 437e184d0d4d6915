#pragma once
// vantel_parlan C++ API: the conversation a prompt is rendered from, and the citations the
// filter reads (earlier answers carry them back into the conversation).
//
// Strings are UTF-8; text that is not is read with U+FFFD in place of each invalid sequence,
// except template texts, which must be valid. Fields that hold JSON keep it as JSON text, so
// these headers need no JSON library; the render calls parse it and report text that is not
// what the field needs (Error kind InvalidConfig, the message naming the field).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace vantel_parlan {

// Where a citation's evidence comes from: results of one tool call. `document_ids` is aligned
// with `tool_result_indices` ("" for a result without id) when the filter was given a message
// history that has this tool call; empty otherwise.
struct Source {
    std::uint64_t tool_call_index = 0;
    std::vector<std::uint64_t> tool_result_indices;
    std::vector<std::string> document_ids;
};

// One citation. Indices count characters (Unicode scalar values) of the text emitted since the
// section (answer or thinking) began; end_index is exclusive.
struct Citation {
    std::uint64_t start_index = 0;
    std::uint64_t end_index = 0;
    std::string text;
    std::vector<Source> sources;
    bool is_thinking = false;
};

// The codes are those of the C interface (PARLAN_ROLE_..., PARLAN_CONTENT_...).
enum class Role : std::uint8_t { Unknown, System, User, Chatbot, Tool };
enum class ContentType : std::uint8_t { Unknown, Text, Thinking, Image, Document, Multipart };

struct Image {
    std::string template_placeholder;  // what the template writes in the image's place
};

// One content item; which fields count depends on `type`.
struct Content {
    ContentType type = ContentType::Unknown;
    std::optional<std::string> text;
    std::optional<std::string> thinking;
    std::optional<Image> image;
    std::optional<std::string> document;  // JSON text of an object
    std::optional<std::vector<Content>> multipart;

    static Content text_item(std::string text) {
        Content c;
        c.type = ContentType::Text;
        c.text = std::move(text);
        return c;
    }
    static Content document_item(std::string document_json) {
        Content c;
        c.type = ContentType::Document;
        c.document = std::move(document_json);
        return c;
    }
};

// A tool the model may call.
struct Tool {
    std::string name;
    std::string description;
    std::string parameters = "{}";  // JSON text of the argument schema (an object)
};

// A tool call of an earlier answer.
struct ToolCall {
    std::string id;
    std::string name;
    std::string parameters;  // JSON text of the arguments, passed on as text
};

struct Message {
    Role role = Role::Unknown;
    std::vector<Content> content;
    std::vector<ToolCall> tool_calls;
    std::optional<std::string> tool_call_id;  // for tool messages: the call answered
    std::vector<Citation> citations;          // citations of an earlier answer

    static Message text(Role role, std::string text) {
        Message m;
        m.role = role;
        m.content.push_back(Content::text_item(std::move(text)));
        return m;
    }
};

}  // namespace vantel_parlan
