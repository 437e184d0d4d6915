/*
 * Exercises the JSON record reader: the error type with its path and message, the standard
 * messages for missing, duplicate, unknown and mistyped fields, the scalar and field readers, text
 * parsing with a duplicate-key policy, the nesting limit and the object index. An error's path is
 * built from field, position and unknown segments, grown outward from the failing value. The
 * parser and the nesting walk report where a limit was hit through that same path.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_reader.hpp"

namespace {

using namespace vantel_parlan::json;

// Fields join with dots, positions go in brackets with no dot before them, unknown segments print
// as `?`, and an empty path prints as a dot; the display puts `path: ` before the message only
// when a field or position is present.
TEST(ReadError, PathTextAndDisplay) {
    struct Case {
        std::vector<PathSegment> path;
        std::string path_text;
        std::string display;
    };
    const std::vector<Case> cases = {
        {{}, ".", "boom"},
        {{PathSegment::field("messages"), PathSegment::position(1), PathSegment::field("role")},
         "messages[1].role",
         "messages[1].role: boom"},
        {{PathSegment::field("messages"), PathSegment::position(0), PathSegment::field("content"),
          PathSegment::position(2)},
         "messages[0].content[2]",
         "messages[0].content[2]: boom"},
        {{PathSegment::position(0), PathSegment::field("role")}, "[0].role", "[0].role: boom"},
        {{PathSegment::position(3)}, "[3]", "[3]: boom"},
        {{PathSegment::field("a"), PathSegment::unknown(), PathSegment::field("b")}, "a.?.b", "a.?.b: boom"},
        {{PathSegment::unknown(), PathSegment::field("b")}, "?.b", "?.b: boom"},
        // A path that names nothing adds nothing to the message.
        {{PathSegment::unknown()}, "?", "boom"},
        {{PathSegment::unknown(), PathSegment::unknown()}, "?.?", "boom"},
    };
    for (const Case& c : cases) {
        const ReadError error(c.path, "boom");
        EXPECT_EQ(error.path_text(), c.path_text);
        EXPECT_EQ(error.to_string(), c.display);
    }
}

TEST(ReadError, WithinPrependsSegments) {
    ReadError error("missing field `role`");
    // Segments are prepended, so the innermost goes first: position 4 and then field `messages`
    // give `messages[4]`.
    error.within_position(4).within_field("messages");
    EXPECT_EQ(error.to_string(), "messages[4]: missing field `role`");
}

TEST(ReadMessages, StandardMessages) {
    EXPECT_EQ(missing_field("role").message(), "missing field `role`");
    EXPECT_EQ(duplicate_field("role").message(), "duplicate field `role`");

    const std::array<std::string_view, 1> one = {"template_placeholder"};
    const std::array<std::string_view, 2> two = {"a", "b"};
    const std::array<std::string_view, 3> three = {"a", "b", "c"};
    // The wording depends on how many names are expected: one name alone, two joined by `or`,
    // three or more as `one of` a comma list, and none as `there are no fields`.
    EXPECT_EQ(unknown_field("x", one).message(), "unknown field `x`, expected `template_placeholder`");
    EXPECT_EQ(unknown_field("x", two).message(), "unknown field `x`, expected `a` or `b`");
    EXPECT_EQ(unknown_field("x", three).message(), "unknown field `x`, expected one of `a`, `b`, `c`");
    EXPECT_EQ(unknown_field("x", std::span<const std::string_view>()).message(),
              "unknown field `x`, there are no fields");
}

TEST(ReadMessages, InvalidTypeDescribesWhatWasFound) {
    struct Case {
        Json found;
        std::string message;
    };
    // The found value is named by its JSON kind: numbers of either sign are `integer`, numbers and
    // booleans go in backticks, strings in quotes with their escapes, arrays are `sequence` and
    // objects are `map`.
    const std::vector<Case> cases = {
        {nullptr, "invalid type: null, expected a string"},
        {true, "invalid type: boolean `true`, expected a string"},
        {-3, "invalid type: integer `-3`, expected a string"},
        {7u, "invalid type: integer `7`, expected a string"},
        {1.5, "invalid type: floating point `1.5`, expected a string"},
        {"a\"b", "invalid type: string \"a\\\"b\", expected a string"},
        {Json::array(), "invalid type: sequence, expected a string"},
        {Json::object(), "invalid type: map, expected a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(invalid_type(c.found, "a string").message(), c.message);
}

TEST(ReadValues, PlainReaders) {
    EXPECT_EQ(*read_string(Json("x")), "x");
    EXPECT_EQ(read_string(Json(1)).error().message(), "invalid type: integer `1`, expected a string");
    EXPECT_TRUE(*read_bool(Json(true)));
    EXPECT_EQ(read_bool(Json("true")).error().message(), "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(*read_u64(Json(5)), 5u);
    // The largest u64 reads back unchanged. A negative integer is the right kind but out of range,
    // so it is an invalid value, while 2.0 is a float and so an invalid type even though it is
    // whole.
    EXPECT_EQ(*read_u64(Json(18446744073709551615ull)), 18446744073709551615ull);
    EXPECT_EQ(read_u64(Json(-1)).error().message(), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(read_u64(Json(2.0)).error().message(), "invalid type: floating point `2.0`, expected u64");
    EXPECT_EQ(read_object(Json::array()).error().message(), "invalid type: sequence, expected a map");
}

TEST(ReadFields, UnknownDuplicateMissingAndNestedErrors) {
    // `name` is marked true and its absence is reported; `size` is marked false and may be left
    // out.
    static constexpr std::array<FieldSpec, 2> kFields = {{{"name", true}, {"size", false}}};
    auto read = [](const Json& value, bool skip_unknown) {
        // The callback gets the index into kFields and the member's value, and returns an error
        // only for a non-string `name`; read_fields puts the field name in front of that error, as
        // the `name:` case shows.
        return read_fields(value, "Thing", kFields, skip_unknown, [](std::size_t field, const Json& item) {
            std::optional<ReadError> error;
            if (field == 0 && !item.is_string()) error = invalid_type(item, "a string");
            return error;
        });
    };
    EXPECT_FALSE(read(Json::parse(R"({"name":"x","size":1})"), false));
    EXPECT_EQ(read(Json::parse(R"({"name":"x","colour":1})"), false)->to_string(),
              "colour: unknown field `colour`, expected `name` or `size`");
    // With skip_unknown set, `colour` is passed over and no error comes back.
    EXPECT_FALSE(read(Json::parse(R"({"name":"x","colour":1})"), true));
    EXPECT_EQ(read(Json::parse(R"({"size":1})"), false)->to_string(), "missing field `name`");
    EXPECT_EQ(read(Json::parse(R"({"name":1})"), false)->to_string(),
              "name: invalid type: integer `1`, expected a string");
    EXPECT_EQ(read(Json::parse("[]"), false)->to_string(), "invalid type: sequence, expected struct Thing");
}

TEST(ParseJsonText, DuplicateKeysAreRefusedWithTheirPathOrKeptLast) {
    // The duplicate sits inside the second message, so the error path is that object's,
    // `messages[1]`, and not the key's. At top level the path is empty and only the message shows.
    const std::string text = R"({"messages":[{"role":"user"},{"role":"user","role":"system"}]})";
    auto refused = parse_json_text(text, DuplicateKeys::Refuse);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "messages[1]: duplicate field `role`");

    auto kept = parse_json_text(R"({"a":1,"b":2,"a":3})", DuplicateKeys::KeepLast);
    ASSERT_TRUE(kept.ok());
    // KeepLast keeps the key where it first appeared but takes its last value, so `a` stays before
    // `b` and holds 3.
    EXPECT_EQ(kept->dump(), R"({"a":3,"b":2})");

    auto top = parse_json_text(R"({"a":1,"a":2})", DuplicateKeys::Refuse);
    ASSERT_FALSE(top.ok());
    EXPECT_EQ(top.error().to_string(), "duplicate field `a`");
}

TEST(ParseJsonText, KeepsOrderAndValues) {
    // Members come back in text order, not sorted, and each scalar kind survives the round trip; a
    // lone number with spaces around it is a valid document.
    auto parsed = parse_json_text(R"({"z":[1,-2,3.5,"s",null,true,{}],"a":{"y":[]}})");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->dump(), R"({"z":[1,-2,3.5,"s",null,true,{}],"a":{"y":[]}})");
    auto scalar = parse_json_text("  42 ");
    ASSERT_TRUE(scalar.ok());
    EXPECT_EQ(*scalar, Json(42));
}

TEST(ParseJsonText, SyntaxErrorsAreMessagesWithoutPath) {
    // Covers an unclosed object, empty input, a trailing comma, a missing colon, a cut literal and
    // text after the value.
    for (const char* text : {"{", "", "[1,]", "{\"a\" 1}", "tru", "[1] 2"}) {
        auto parsed = parse_json_text(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_TRUE(parsed.error().path().empty()) << text;
        EXPECT_NE(parsed.error().message().find("parse error"), std::string::npos) << parsed.error().message();
    }
}

TEST(Nesting, DeepTextFailsInsteadOfOverflowing) {
    // The parser must refuse this input rather than crash. Its error path holds kMaxJsonDepth
    // segments, and its message names 256 levels.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto parsed = parse_json_text(deep);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().path().size(), kMaxJsonDepth);
    EXPECT_NE(parsed.error().message().find("nested deeper than 256 levels"), std::string::npos);

    // Exactly kMaxJsonDepth levels is still accepted, so the limit is inclusive.
    const std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(parse_json_text(at_limit).ok());

    std::string nested_objects;
    for (std::size_t i = 0; i < 5000; ++i) nested_objects += "{\"k\":";
    nested_objects += "1" + std::string(5000, '}');
    auto objects = parse_json_text(nested_objects);
    ASSERT_FALSE(objects.ok());
    EXPECT_EQ(objects.error().path().front(), PathSegment::field("k"));
}

// Values built by a host can be deeper than any text the parser accepts; the walk that bounds
// them must not recurse.
Json nested_arrays(std::size_t depth) {
    // Wraps the value one array at a time in a loop, moving rather than copying, so depth 200000
    // is built without recursion; depth 0 gives the bare number 1.
    Json value = 1;
    for (std::size_t i = 0; i < depth; ++i) {
        Json wrapper = Json::array();
        wrapper.push_back(std::move(value));
        value = std::move(wrapper);
    }
    return value;
}

TEST(Nesting, FindExcessiveNestingReportsThePath) {
    EXPECT_FALSE(find_excessive_nesting(Json(1)).has_value());
    EXPECT_FALSE(find_excessive_nesting(nested_arrays(kMaxJsonDepth)).has_value());
    const auto path = find_excessive_nesting(nested_arrays(200000));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->size(), kMaxJsonDepth);
    EXPECT_EQ(path->front(), PathSegment::position(0));

    Json mixed = Json::parse(R"({"a":[0,{"b":[[1]]}],"c":2})");
    // With limit 4, the top object is level 1, `a` is level 2, `a[1]` is level 3, `b` is level 4
    // and `b[0]` is level 5. The reported path `a[1].b[0]` therefore leads to the first container
    // past the limit, and with limit 5 nothing exceeds it.
    const auto shallow_limit = find_excessive_nesting(mixed, 4);
    ASSERT_TRUE(shallow_limit.has_value());
    EXPECT_EQ(ReadError(*shallow_limit, "deep").to_string(), "a[1].b[0]: deep");
    EXPECT_FALSE(find_excessive_nesting(mixed, 5).has_value());
}

TEST(ParseJsonText, WideObjectsKeepOrderAndTheLastDuplicate) {
    std::string text = "{";
    // 100000 distinct keys are followed by a second `k5`. The default policy keeps the last value,
    // so the count stays 100000 and `k5` keeps index 5 while holding `last`.
    for (int i = 0; i < 100000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k5\":\"last\"}";
    auto parsed = parse_json_text(text);
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(parsed->size(), 100000u);
    EXPECT_EQ(parsed->begin().key(), "k0");
    EXPECT_EQ((*parsed)["k5"], "last");
    std::size_t position = 0;
    for (const auto& member : parsed->items()) {
        if (position == 5 || position == 99999) {
            EXPECT_EQ(member.key(), "k" + std::to_string(position));
        }
        ++position;
    }
    // Under Refuse the same text fails on `k5`, with an empty path because the object is the root.
    auto refused = parse_json_text(text, DuplicateKeys::Refuse);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "duplicate field `k5`");
}

TEST(ObjectIndex, AppendsOrFindsMembers) {
    Json object = Json::object();
    ObjectIndex index;
    // find_or_append returns the member's position and whether it was appended. A new key goes at
    // the end with a null value, as `a` shows in the dump, and member_at writes by position.
    EXPECT_EQ(index.find_or_append(object, "b"), (std::pair<std::size_t, bool>{0, true}));
    ObjectIndex::member_at(object, 0) = 1;
    EXPECT_EQ(index.find_or_append(object, "a"), (std::pair<std::size_t, bool>{1, true}));
    EXPECT_EQ(index.find_or_append(object, "b"), (std::pair<std::size_t, bool>{0, false}));
    ObjectIndex::member_at(object, 0) = 2;
    EXPECT_EQ(object.dump(), R"({"b":2,"a":null})");
}

}  // namespace
